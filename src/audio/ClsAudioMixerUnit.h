#pragma once
// Sums a list of sources. The first input that produces renders straight into the block;
// each later one renders into a scratch block that is added with the sum clamped to
// [-0.99, 0.99]. The mixing engine builds its channels and its main mix from these and
// changes the inputs directly under the graph mutex.

#include "audio/ClsAudioUnit.h"
#include "foundation/ClsList.h"

class ClsAudioMixerUnit : public ClsAudioUnit {
public:
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    // Every input is finished (true without inputs).
    bool IsFinished() override;
    void Reset() override;

    // Not owned; in mixing order.
    ClsList<ClsAudioUnit*> inputs;

private:
    ClsAudioBuffer m_scratch;
};
