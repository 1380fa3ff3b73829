#pragma once
// One imported audio file behind a converter to 44100 Hz and the channel count asked
// for. The decoder is chosen by the file's extension (".mp3", ".ogg" or ".oga", ".wav",
// ".flac") and owned by the unit. After a successful open the owner reads the file's
// rate, channel count and duration. The mixing engine plays files through these; the
// media manager and the import screen use them to test that a file can be decoded.

#include "audio/ClsAudioConvertUnit.h"
#include "foundation/ClsString.h"

class ClsImportedAudioUnit : public ClsAudioUnit {
public:
    ~ClsImportedAudioUnit() override;

    // startFrame: frames at 44100 Hz from the start of the file.
    bool Open(const ClsString& path, uint64_t startFrame);

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return !m_decoder || m_converter.IsFinished(); }
    void Reset() override { m_converter.Reset(); }

    int32_t FileRate() const { return m_fileRate; }
    int32_t FileChannels() const { return m_fileChannels; }
    double Duration() const { return m_duration; }
    uint64_t OutputPosition() const { return m_outputPosition; }

private:
    void DeleteDecoder();

    ClsAudioUnit* m_decoder = nullptr;
    ClsAudioConvertUnit m_converter;
    int32_t m_fileRate = 0;
    int32_t m_fileChannels = 0;
    double m_duration = 0.0;
    uint64_t m_outputPosition = 0;
};
