#pragma once
// Decodes a FLAC file through libFLAC's stream decoder, whose callbacks read the unit's
// file, into float frames at the file's own rate and channel count. It continues where
// it stands whatever position it is pulled at and decodes one FLAC frame at a time.

#include "platform/ClsFile.h"
#include "audio/ClsAudioUnit.h"
#include "foundation/ClsString.h"

#include <FLAC/stream_decoder.h>

class ClsAudioFlacUnit : public ClsAudioUnit {
public:
    ClsAudioFlacUnit() = default;
    ~ClsAudioFlacUnit() override;

    // Opens the file and reads its metadata; false with a log line on failure. A file
    // that opens but is not usable (rate, channels, bits, no samples) fails silently.
    bool Open(const ClsString& path);
    bool Seek(int32_t frame);

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return m_position >= m_endFrame; }
    void Reset() override;

    uint32_t SampleRate() const { return m_sampleRate; }
    uint32_t Channels() const { return m_channels; }
    uint64_t TotalFrames() const { return m_totalFrames; }

private:
    friend struct FlacCallbacks;

    ClsFile m_file;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint64_t m_totalFrames = 0;
    uint64_t m_startFrame = 0;
    uint64_t m_endFrame = 0;
    uint64_t m_position = 0;
    FLAC__StreamDecoder* m_decoder = nullptr;
    // Frames decoded and not delivered yet, from m_decodedStart on.
    ClsAudioBuffer m_decoded;
    uint64_t m_decodedStart = 0;
};
