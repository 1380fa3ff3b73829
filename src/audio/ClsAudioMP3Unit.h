#pragma once
// Decodes an MP3 file into float frames at the file's own rate and channel count,
// continuing where it stands whatever position it is pulled at. Reaching the end of
// the file closes the decoder, which finishes the unit.

#include "audio/ClsAudioUnit.h"
#include "foundation/ClsString.h"

#include <memory>

class ClsMp3File;

class ClsAudioMP3Unit : public ClsAudioUnit {
public:
    ClsAudioMP3Unit();
    ~ClsAudioMP3Unit() override;

    bool Open(const ClsString& path);
    // sampleIndex = frame x channels.
    bool Seek(uint64_t sampleIndex);
    int SampleRate() const;
    int Channels() const;

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return !m_decoder; }
    void Reset() override;

private:
    std::unique_ptr<ClsMp3File> m_decoder;
};

// Frames per channel of the whole file; false (with a log line) when it cannot be read.
bool Mp3FileSampleCount(const ClsString& path, uint64_t& frames);
