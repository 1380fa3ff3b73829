#pragma once
// Adapts a source's sample rate and channel count to the block its puller asks for:
// linear interpolation between input frames (no other filtering), stereo to mono by
// averaging, mono to every output channel. Every imported file sits behind one. With
// equal rates and channel counts it passes blocks straight through.

#include "audio/ClsAudioUnit.h"

class ClsAudioConvertUnit : public ClsAudioUnit {
public:
    ~ClsAudioConvertUnit() override { lookAhead.Release(); }

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override;
    void Reset() override;

    // Set by the owner before the first render.
    ClsAudioUnit* source = nullptr;
    int32_t inputChannels = 2;
    int32_t inputRate = 44100;
    int32_t outputRate = 44100;
    // Input frames pulled but not consumed yet, at the input channel count.
    ClsAudioBuffer lookAhead;
    // Fractional index within the look-ahead of the next output frame's input frame.
    double readPosition = 0.0;
    // Position at which the source is pulled next.
    uint64_t sourcePosition = 0;
    bool sourceFinished = false;
};
