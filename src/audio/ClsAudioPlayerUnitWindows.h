#pragma once
// The output unit of the sound device. Its own output thread opens the device (SDL
// audio, 44100 Hz, signed 16-bit stereo), and while playing keeps four 50 ms blocks
// queued: whenever the device has taken one, it renders the next block of the graph
// under the graph mutex and hands it over. The mixing engine owns one for the music;
// each playing video and the song preview own their own.
//
// Opening the device never holds up the constructor for more than a second: a device
// that fails or does not answer leaves an error text, and Play then reports failure.

#include "audio/ClsAudioPlayerUnit.h"
#include "foundation/ClsString.h"
#include "platform/audio/ClsAudioDevice.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class ClsAudioPlayerUnitWindows : public ClsAudioPlayerUnit {
public:
    ClsAudioPlayerUnitWindows();
    ~ClsAudioPlayerUnitWindows() override;

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override;
    // Stops output (waiting until the thread has stopped) and resets the source.
    void Reset() override;

    // Not locked: set once, before anything plays.
    void SetSource(ClsAudioUnit* source) override { m_source = source; }
    bool IsPlaying() override { return m_playing.load(); }
    // Starts output; false when the device is not open or the output thread has ended.
    bool Play() override;
    uint64_t Position() override { return m_position.load(); }
    // Frames handed to the device minus frames it still holds.
    uint64_t PlayedPosition() override;

    // The device is open and its thread runs.
    bool IsOpen();
    ClsString ErrorText();

private:
    enum class ThreadState { Opening, Ready, Ended };

    void RunOutputThread();
    bool QueueBuffer();
    void SetEnded(const ClsString& error);

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    ThreadState m_state = ThreadState::Opening;
    bool m_startRequested = false;
    bool m_stopRequested = false;
    bool m_stopped = false;
    bool m_quitRequested = false;
    ClsString m_errorText;

    std::thread m_thread;
    ClsAudioUnit* m_source = nullptr;
    ClsAudioBuffer m_block;
    int16_t m_pcm[kOutputBlockFrames * kOutputChannels] = {};
    std::atomic<bool> m_playing {false};
    std::atomic<uint64_t> m_position {0};

    ClsAudioDevice m_device;
    // Guards the device queue together with the count of frames handed over, so that
    // the played position never counts a block twice or not at all.
    std::mutex m_queueMutex;
    uint64_t m_handedOver = 0;
};
