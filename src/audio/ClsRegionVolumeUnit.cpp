/*
 * Applies the base volume, then multiplies each frame by a gain stepping linearly toward the
 * target. Frames past the ramp keep the reached gain.
 */
#include "audio/ClsRegionVolumeUnit.h"

#include <algorithm>

bool ClsRegionVolumeUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    if (!ClsAudioVolumeUnit::Render(position, block))
        return false;
    int32_t channels = block.channels;
    // Example: gain 0, target 1 and 4 frames left give a step of 0.25. A 2-frame block reaches 0.5
    // and leaves 2 frames.
    float delta = rampFramesLeft ? (targetGain - currentGain) / static_cast<float>(rampFramesLeft) : 0.0f;
    uint64_t ramped = std::min<uint64_t>(rampFramesLeft, block.frames);
    float* samples = block.samples;
    for (uint64_t i = 0; i < ramped; ++i) {
        currentGain += delta;
        for (int32_t c = 0; c < channels; ++c)
            *samples++ *= currentGain;
    }
    if (ramped == rampFramesLeft)
        currentGain = targetGain;
    rampFramesLeft -= ramped;
    size_t rest = static_cast<size_t>(block.frames - ramped) * static_cast<size_t>(channels);
    for (size_t i = 0; i < rest; ++i)
        samples[i] *= currentGain;
    return true;
}
