/*
 * Manages the memory behind a sample block: owned samples come from malloc and are grown with
 * realloc only past the recorded capacity, while views just point at outside memory.
 */
#include "audio/ClsAudioBuffer.h"

#include <cstdlib>
#include <cstring>

void ClsAudioBuffer::MakeView(ClsAudioBuffer& view, float* samples, uint64_t frames, int32_t channels)
{
    view.Release();
    view.samples = samples;
    view.frames = frames;
    view.channels = channels;
    view.owned = false;
}

bool ClsAudioBuffer::Resize(uint64_t newFrames, int32_t newChannels)
{
    if (owned && frames == newFrames && channels == newChannels)
        return true;
    size_t count = static_cast<size_t>(newFrames) * static_cast<size_t>(newChannels < 0 ? 0 : newChannels);
    // The division catches a frames x channels product that overflowed size_t; a negative channel
    // count is refused.
    if (newChannels < 0 || (newChannels && count / static_cast<size_t>(newChannels) != newFrames))
        return false;
    // A smaller or equal shape reuses the owned block; a view always gets new memory, and a zero
    // size leaves samples null.
    if (!owned || count > m_capacity) {
        float* block = nullptr;
        if (count) {
            block = static_cast<float*>(owned ? realloc(samples, count * sizeof(float)) : malloc(count * sizeof(float)));
            if (!block)
                return false;
        } else if (owned) {
            free(samples);
        }
        samples = block;
        m_capacity = count;
        owned = true;
    }
    frames = newFrames;
    channels = newChannels;
    return true;
}

bool ClsAudioBuffer::ResizeAndClear(uint64_t newFrames, int32_t newChannels)
{
    if (!Resize(newFrames, newChannels))
        return false;
    Clear();
    return true;
}

void ClsAudioBuffer::Clear()
{
    if (samples && SampleCount())
        memset(samples, 0, SampleCount() * sizeof(float));
}

void ClsAudioBuffer::Release()
{
    if (owned)
        free(samples);
    samples = nullptr;
    frames = 0;
    channels = 0;
    owned = false;
    m_capacity = 0;
}

void ClsAudioBuffer::ReleaseAlways()
{
    // Marking the buffer owned makes Release free the pointer even for a view.
    owned = true;
    Release();
}
