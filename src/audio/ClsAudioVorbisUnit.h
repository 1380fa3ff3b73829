#pragma once
// Decodes an Ogg Vorbis file into float frames at the file's own rate and channel count.
// The position it is pulled at is a timeline: the file's first frame sounds at the start
// position, the blocks before it are silent, and when the timeline runs ahead of the
// decoder the decoder seeks forward to it. Structured-song audio is stored scrambled and
// is descrambled while it is read. The arrangement player uses the unit directly; the
// imported-file unit uses it for ".ogg" and ".oga" files.

#include "platform/ClsFile.h"
#include "audio/ClsAudioUnit.h"
#include "foundation/ClsString.h"

#include <atomic>
#include <memory>

struct OggVorbis_File;

class ClsAudioVorbisUnit : public ClsAudioUnit {
public:
    ClsAudioVorbisUnit();
    ~ClsAudioVorbisUnit() override;

    // startPosition: frames at the file's rate on the puller's timeline.
    bool Open(const ClsString& path, uint64_t startPosition, bool descramble);
    // Places the decoder at a frame of the file (a PCM seek), so that the next frame
    // delivered is that one at start position + frame.
    bool SeekFrame(uint64_t frame);
    // Reads up to count bytes of the file, descrambled when the unit was opened so.
    size_t ReadChunk(void* destination, size_t count);

    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }
    // Length of the file in seconds (0 when unknown).
    double DurationSeconds();

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    // May be asked from another thread than the one rendering.
    bool IsFinished() override { return m_state.load() == kClosed; }
    void Reset() override;

private:
    friend struct VorbisFileAccess;
    enum : int { kDecoding = 0, kEnded = 4, kClosed = 5 };

    bool FirstPageIsOgg();

    bool m_descramble = false;
    ClsFile m_file;
    uint64_t m_startPosition = 0;
    uint64_t m_decodedPosition = 0;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::unique_ptr<OggVorbis_File> m_decoder;
    bool m_decoderOpen = false;
    std::atomic<int> m_state {kClosed};
};
