#pragma once
// The contract of every unit of the audio pull graph. A unit fills the block it is
// asked for (frames and channels chosen by the caller), usually after asking its sources
// for theirs. Whatever it does not produce it sets to 0.0; it returns true when the
// block carries audio and false when it produced nothing. A unit without a source is
// finished. Units never own the units they pull from unless their class says so.

#include "audio/ClsAudioBuffer.h"

#include <cstdint>

class ClsAudioUnit {
public:
    virtual ~ClsAudioUnit() = default;
    // position: frames at 44100 Hz on the timeline of whoever pulls.
    virtual bool Render(uint64_t position, ClsAudioBuffer& block) = 0;
    virtual bool IsFinished() = 0;
    // Back to the state before the first render, sources included; file units close.
    virtual void Reset() = 0;
};
