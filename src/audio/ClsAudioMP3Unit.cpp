/*
 * Plays an MP3 through a ClsMp3File decoder created on each Open. A null decoder means the unit is
 * finished. Render reads interleaved samples straight into the block. Mp3FileSampleCount opens its
 * own decoder just to count frames.
 */
#include "audio/ClsAudioMP3Unit.h"

#include "foundation/LogFile.h"
#include "platform/media/ClsMp3File.h"

ClsAudioMP3Unit::ClsAudioMP3Unit() = default;
ClsAudioMP3Unit::~ClsAudioMP3Unit() = default;

void ClsAudioMP3Unit::Reset()
{
    m_decoder.reset();
}

bool ClsAudioMP3Unit::Open(const ClsString& path)
{
    Reset();
    auto decoder = std::make_unique<ClsMp3File>();
    if (!decoder->Open(path.Text())) {
        LogPrintf("Failed to open file: %s\n", path.Text());
        return false;
    }
    m_decoder = std::move(decoder);
    return true;
}

bool ClsAudioMP3Unit::Seek(uint64_t sampleIndex)
{
    if (!m_decoder || m_decoder->Channels() <= 0)
        return false;
    // Converts the sample index to a frame. For example, 2000 in stereo gives frame 1000.
    return m_decoder->SeekFrame(sampleIndex / static_cast<uint64_t>(m_decoder->Channels()));
}

int ClsAudioMP3Unit::SampleRate() const
{
    return m_decoder ? m_decoder->SampleRate() : 0;
}

int ClsAudioMP3Unit::Channels() const
{
    return m_decoder ? m_decoder->Channels() : 0;
}

bool ClsAudioMP3Unit::Render(uint64_t, ClsAudioBuffer& block)
{
    block.Clear();
    if (!m_decoder || m_decoder->Channels() != block.channels)
        return false;
    size_t wanted = block.SampleCount();
    // A short read ends the unit by dropping the decoder. The frames read so far still count, so
    // the call returns true.
    if (m_decoder->ReadSamples(block.samples, wanted) < wanted)
        m_decoder.reset();
    return true;
}

bool Mp3FileSampleCount(const ClsString& path, uint64_t& frames)
{
    frames = 0;
    ClsMp3File decoder;
    if (!decoder.Open(path.Text()) || !decoder.FrameCount(frames)) {
        LogPrintf("Failed to open file: %s\n", path.Text());
        return false;
    }
    return true;
}
