#pragma once
// Applies a gain to its source's blocks. The gain can glide towards a target, by a
// factor per millisecond (multiplicative fades) or by a step per block (linear); a
// glide moves once per block and snaps to the target within 0.0005 of it. The owner
// writes the fields directly under the graph mutex; a reset keeps them.

#include "audio/ClsAudioUnit.h"

class ClsAudioVolumeUnit : public ClsAudioUnit {
public:
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return !source || source->IsFinished(); }
    void Reset() override
    {
        if (source)
            source->Reset();
    }

    // Sets a level at once, ending any glide.
    void SetLevel(float level)
    {
        gain = target = level;
        step = 0.0f;
        factor = 1.0f;
    }

    ClsAudioUnit* source = nullptr; // not owned
    float gain = 1.0f;
    float step = 0.0f;   // added to the gain once per block while gliding
    float factor = 1.0f; // the gain is multiplied by factor^(block milliseconds) per block
    float target = 1.0f;
};
