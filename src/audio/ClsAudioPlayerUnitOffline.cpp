/*
 * Renders the source graph on demand without a device. Play arms the unit and rewinds the
 * position. RenderNextBlock sizes the float block once, then turns one block into 16-bit samples
 * through RenderBlock. Reset stops the unit and resets the source.
 */
#include "audio/ClsAudioPlayerUnitOffline.h"

bool ClsAudioPlayerUnitOffline::Render(uint64_t position, ClsAudioBuffer& block)
{
    if (!m_source) {
        block.Clear();
        return false;
    }
    return m_source->Render(position, block);
}

void ClsAudioPlayerUnitOffline::Reset()
{
    m_playing.store(false);
    m_position.store(0);
    if (m_source)
        m_source->Reset();
}

bool ClsAudioPlayerUnitOffline::Play()
{
    // Only a change from stopped to playing rewinds; calling Play again while playing keeps the
    // position.
    if (!m_playing.exchange(true))
        m_position.store(0);
    return true;
}

bool ClsAudioPlayerUnitOffline::RenderNextBlock(int16_t* pcm, bool* produced)
{
    if (!m_playing.load())
        return false;
    // Sized once and then reused as the graph leaves it, as the device thread does.
    if (!m_block.samples && !m_block.ResizeAndClear(kOutputBlockFrames, kOutputChannels))
        return false;
    bool result = RenderBlock(*this, m_block, m_position, pcm);
    if (produced)
        *produced = result;
    return true;
}
