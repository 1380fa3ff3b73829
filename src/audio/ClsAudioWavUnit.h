#pragma once
// Reads RIFF WAVE files of integer PCM (8, 16, 24 or 32 bits) or 32-bit float, mono or
// stereo, with plain or extensible format chunks. The position it is pulled at is the
// frame index counted from its start frame; it seeks when that differs from where it
// stands, and reads exactly one block's bytes per render.

#include "platform/ClsFile.h"
#include "audio/ClsAudioUnit.h"
#include "foundation/ClsString.h"

#include <vector>

class ClsAudioWavUnit : public ClsAudioUnit {
public:
    // Parses the header of the file and leaves it open at frame 0; false (with
    // "Invalid, truncated or unsupported WAV file\n" logged for a bad header) otherwise.
    bool Open(const ClsString& path);
    bool Seek(int32_t frame);

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return m_position >= static_cast<uint64_t>(m_framesToPlay); }
    void Reset() override;

    int32_t SampleRate() const { return static_cast<int32_t>(m_sampleRate); }
    int32_t Channels() const { return m_channels; }
    uint32_t DataSize() const { return m_dataSize; }
    int32_t BlockAlign() const { return m_blockAlign; }

private:
    bool ParseHeader();

    ClsFile m_file;
    uint16_t m_formatTag = 0; // 1 integer PCM, 3 IEEE float
    int16_t m_channels = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bytesPerSecond = 0;
    int16_t m_blockAlign = 0;
    int16_t m_bitsPerSample = 0;
    uint32_t m_dataOffset = 0;
    uint32_t m_dataSize = 0;
    int32_t m_startFrame = 0;
    int32_t m_totalFrames = 0;
    int32_t m_framesToPlay = 0;
    uint64_t m_position = 0;
    std::vector<uint8_t> m_scratch;
};

// One little-endian sample of 1 to 4 bytes as float: 8-bit is unsigned around 128, wider
// integers are signed; a float sample that is infinite or NaN gives 0.0.
float WavSampleToFloat(const uint8_t* bytes, int byteCount, bool isFloat);
