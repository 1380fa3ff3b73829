#pragma once
// The sound output device: interleaved signed 16-bit PCM queued to SDL's default audio
// device at a fixed rate and channel count, with no format changes allowed (SDL converts
// when the hardware differs). The audio engine's output unit owns one and feeds it from
// its own output thread; nothing else of the program touches SDL audio.

#include "foundation/ClsString.h"

#include <cstdint>

class ClsAudioDevice {
public:
    enum class OpenResult { Opened, Failed, FormatNotSupported };

    ClsAudioDevice() = default;
    ClsAudioDevice(const ClsAudioDevice&) = delete;
    ClsAudioDevice& operator=(const ClsAudioDevice&) = delete;
    ~ClsAudioDevice() { Close(); }

    // Opens the default output device, paused and with an empty queue. On failure the
    // error holds SDL's text (for example an unknown SDL_AUDIODRIVER).
    OpenResult Open(int sampleRate, int channels, ClsString& error);
    void Close();
    bool IsOpen() const { return m_device != 0; }

    // Appends frames to the queue; false when the device refuses them.
    bool Queue(const int16_t* samples, uint32_t frames);
    // Frames handed over that the device has not taken yet.
    uint64_t QueuedFrames() const;
    void SetPaused(bool paused);
    // Drops every frame still queued.
    void ClearQueue();

private:
    uint32_t m_device = 0;
    int m_channels = 0;
};

// Frees what SDL keeps for the calling thread (its error text); for threads that opened
// a device, before they end.
void ReleaseAudioThreadState();

// Asks for real-time scheduling (SCHED_FIFO) of the calling thread, as the audio
// threads need; a refusal logs one line and the thread runs on at normal priority.
bool SetCurrentThreadTimeCritical();
// Gives the calling thread the lowest scheduling priority (nice 19), for audio work that
// may wait; a refusal logs one line.
bool SetCurrentThreadLowestPriority();
