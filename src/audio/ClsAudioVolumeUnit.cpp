/*
 * Moves the gain one glide step per rendered block, then scales the source's block by that gain.
 * It skips the multiply at unit gain and clears the block at zero gain.
 */
#include "audio/ClsAudioVolumeUnit.h"

#include <cmath>

namespace {

constexpr float kGlideSnap = 0.0005f;

} // namespace

bool ClsAudioVolumeUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    if (factor != 1.0f || step != 0.0f) {
        // Block length in milliseconds at 44100 Hz. For example, 2205 frames give 50 ms, so a
        // factor of 0.99 scales the gain by 0.99^50, about 0.605, per block.
        float milliseconds = static_cast<float>(block.frames) * 1000.0f / 44100.0f;
        float newGain = step + std::pow(factor, milliseconds) * gain;
        bool done = newGain > gain ? newGain >= target - kGlideSnap : newGain <= target + kGlideSnap;
        gain = newGain;
        if (done) {
            gain = target;
            step = 0.0f;
            factor = 1.0f;
        }
    }
    if (!source) {
        block.Clear();
        return false;
    }
    if (!source->Render(position, block))
        return false;
    if (gain == 1.0f)
        return true;
    if (gain == 0.0f) {
        block.Clear();
        return true;
    }
    float* samples = block.samples;
    size_t count = block.SampleCount();
    for (size_t i = 0; i < count; ++i)
        samples[i] *= gain;
    return true;
}
