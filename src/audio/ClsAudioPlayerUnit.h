#pragma once
// The output device as a unit at the root of a graph. It owns the graph mutex: whoever
// changes units below it (the mixing engine, the players) holds the mutex, and the
// output renders each block under it. No thread may wait for the output to stop while
// holding the mutex, because the output may itself be waiting for it.
//
// Blocks are 2205 frames (50 ms at 44100 Hz) of stereo, converted to signed 16-bit.

#include "audio/ClsAudioUnit.h"

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t kOutputBlockFrames = 2205;
inline constexpr int32_t kOutputChannels = 2;
inline constexpr int kOutputSampleRate = 44100;

// Float to signed 16-bit: times 32768, truncated towards zero, saturated; NaN gives 0.
int16_t FloatToPcm16(float sample);
void ConvertToPcm16(const float* samples, int16_t* pcm, size_t count);

class ClsAudioPlayerUnit : public ClsAudioUnit {
public:
    virtual void SetSource(ClsAudioUnit* source) = 0;
    virtual bool IsPlaying() = 0;
    virtual bool Play() = 0;
    // Frames rendered since output started.
    virtual uint64_t Position() = 0;
    virtual double SampleRate() { return kOutputSampleRate; }
    virtual int Channels() { return kOutputChannels; }
    // Frames the listener has heard; lags Position by what the device still holds.
    virtual uint64_t PlayedPosition() { return Position(); }

    std::recursive_mutex& GraphMutex() { return m_graphMutex; }

protected:
    // Renders the next block of the graph under the mutex at the position, advances the
    // position by one block and converts it outside the mutex. The render's result is
    // returned; the block holds whatever the graph left in it either way.
    bool RenderBlock(ClsAudioUnit& source, ClsAudioBuffer& block, std::atomic<uint64_t>& position, int16_t* pcm);

private:
    std::recursive_mutex m_graphMutex;
};
