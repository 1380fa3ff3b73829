#pragma once
// The volume unit of one region of a structured song: besides the gain of its base it
// ramps linearly, frame by frame, from its current gain to a target gain over a set
// number of frames. The arrangement player starts ramps by writing the target and the
// frames left (or jumps with current = target and no frames left).

#include "audio/ClsAudioVolumeUnit.h"

class ClsRegionVolumeUnit : public ClsAudioVolumeUnit {
public:
    bool Render(uint64_t position, ClsAudioBuffer& block) override;

    int32_t regionType = 1;     // 1 full track, 2 acoustic, 3 vocals
    float capLevel = 1.0f;      // upper bound of an acoustic region while full tracks play
    float regionLevel = 1.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    uint64_t rampFramesLeft = 0;
};
