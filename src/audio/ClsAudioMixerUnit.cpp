/*
 * Mixes inputs in list order and skips finished ones. The first input that produces renders
 * straight into the block. Each later one renders into m_scratch and is added to the block with
 * clamping. The result is whether any input produced.
 */
#include "audio/ClsAudioMixerUnit.h"

#include <algorithm>

bool ClsAudioMixerUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    bool produced = false;
    for (ClsAudioUnit* input : inputs) {
        if (input->IsFinished())
            continue;
        if (!produced) {
            // If this input produces nothing, the next unfinished input again renders straight
            // into the block and overwrites it.
            produced = input->Render(position, block);
            continue;
        }
        // m_scratch is reallocated only when the block's shape changes.
        if (!m_scratch.samples || m_scratch.frames != block.frames || m_scratch.channels != block.channels) {
            if (!m_scratch.ResizeAndClear(block.frames, block.channels))
                continue;
        }
        if (!input->Render(position, m_scratch))
            continue;
        float* out = block.samples;
        const float* add = m_scratch.samples;
        size_t count = block.SampleCount();
        for (size_t i = 0; i < count; ++i)
            out[i] = std::clamp(out[i] + add[i], -0.99f, 0.99f);
    }
    // Silences whatever failed renders left in the block.
    if (!produced)
        block.Clear();
    return produced;
}

bool ClsAudioMixerUnit::IsFinished()
{
    for (ClsAudioUnit* input : inputs) {
        if (!input->IsFinished())
            return false;
    }
    return true;
}

void ClsAudioMixerUnit::Reset()
{
    for (ClsAudioUnit* input : inputs)
        input->Reset();
}
