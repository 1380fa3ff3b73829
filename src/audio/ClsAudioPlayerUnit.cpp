/*
 * Converts float samples to signed 16-bit. RenderBlock renders one block of the graph under the
 * graph mutex, advances the shared position and then converts the block to PCM outside the lock.
 */
#include "audio/ClsAudioPlayerUnit.h"

int16_t FloatToPcm16(float sample)
{
    // For example, 0.5 gives 16384 and 1.0 saturates to 32767.
    float scaled = sample * 32768.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    // NaN fails both comparisons above, and only NaN is unequal to itself.
    if (scaled != scaled)
        return 0;
    return static_cast<int16_t>(scaled);
}

void ConvertToPcm16(const float* samples, int16_t* pcm, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        pcm[i] = FloatToPcm16(samples[i]);
}

bool ClsAudioPlayerUnit::RenderBlock(ClsAudioUnit& source, ClsAudioBuffer& block, std::atomic<uint64_t>& position,
                                     int16_t* pcm)
{
    bool produced;
    {
        std::lock_guard<std::recursive_mutex> lock(m_graphMutex);
        produced = source.Render(position.load(), block);
        // The position advances by a whole block even when nothing was produced.
        position.fetch_add(block.frames);
    }
    ConvertToPcm16(block.samples, pcm, block.SampleCount());
    return produced;
}
