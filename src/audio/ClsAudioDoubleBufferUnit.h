#pragma once
// Moves the costly work of a channel (decoding and stretching) off the output thread: a
// producer thread of its own renders the source ahead into a half-second ring, and the
// output thread's renders are served from the ring. The mixing engine puts one above each
// channel's pitch unit.
//
// The producer holds the source lock for each pull of the source; whoever changes the
// units below (files added, key and tempo, priming) takes the same lock, so that nothing
// changes under the producer's feet. Lock order: the graph mutex before the source lock.
//
// The output thread never waits for the producer without a limit: after kMaxWait it plays
// silence for the rest of the block and counts a stall. Every read that had to wait at all
// counts in a window of the last 100 reads; the worst share seen since the producer
// started tells the mixing engine whether playback stutters.

#include "audio/ClsAudioUnit.h"
#include "audio/ClsRollingAverage.h"
#include "foundation/ClsRingBuffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class ClsAudioDoubleBufferUnit : public ClsAudioUnit {
public:
    static constexpr std::chrono::milliseconds kMaxWait {100};
    static constexpr uint64_t kRingFrames = 22050;     // 0.5 s
    static constexpr uint64_t kRefillBelowFrames = 5400; // 122 ms
    static constexpr uint64_t kFillFrames = 2700;      // 61 ms per wake

    ClsAudioDoubleBufferUnit() = default;
    ~ClsAudioDoubleBufferUnit() override;
    ClsAudioDoubleBufferUnit(const ClsAudioDoubleBufferUnit&) = delete;
    ClsAudioDoubleBufferUnit& operator=(const ClsAudioDoubleBufferUnit&) = delete;

    // The first render after a reset allocates the ring and starts the producer.
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    // The source has finished and the ring is empty.
    bool IsFinished() override;
    // Stops the producer (after its current fill step), frees the ring and resets the
    // source. The wait figures stay for the owner to read.
    void Reset() override;

    std::mutex& SourceMutex() { return m_sourceMutex; }
    bool IsProducerRunning() const { return m_running.load(); }

    // The highest share of waiting reads in a full window since the producer started.
    double WorstWaitRatio() const { return m_worstWaitRatio.load(); }
    // Reads whose wait ran out (silence was played), since construction.
    uint64_t StallCount() const { return m_stalls.load(); }
    // Fill steps the producer has ended, since construction.
    uint64_t FillSteps() const { return m_fillSteps.load(); }

    // Test hook: runs on the producer thread before each fill step (a test starves the
    // producer with it). Set while the producer is stopped.
    void SetFillHook(std::function<void()> hook) { m_fillHook = std::move(hook); }
    // Test hook: the consumer's wait limit (kMaxWait unless set).
    void SetMaxWait(std::chrono::milliseconds limit) { m_maxWait = limit; }

    // Set while the producer is stopped.
    ClsAudioUnit* source = nullptr; // not owned
    // -1 lowest, 0 unchanged, 1 time-critical; applied when the producer starts.
    int32_t threadPriority = 0;

private:
    // An auto-reset event: a Set while nobody waits stays pending for the next wait.
    class Event {
    public:
        void Set();
        // True when set (and clears it); false when the time ran out.
        bool WaitFor(std::chrono::milliseconds limit);
        void Wait();
        void Clear();

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_set = false;
    };

    void StartProducer();
    void StopProducer();
    void RunProducer();
    void Fill();
    void SetThreadPriority();
    // Consumer side: asked without waiting for a producer that is rendering (it is not
    // finished then).
    bool SourceFinished();

    ClsRingBuffer m_ring;
    std::mutex m_sourceMutex; // held by the producer for each pull of the source
    int32_t m_channels = 0;
    uint64_t m_sourcePosition = 0;
    ClsAudioBuffer m_producerBlock;

    std::thread m_thread;
    std::atomic<bool> m_running {false};
    std::atomic<bool> m_stopRequested {false};
    Event m_started;
    Event m_wake;
    Event m_dataReady;
    std::function<void()> m_fillHook;
    std::chrono::milliseconds m_maxWait = kMaxWait;

    ClsRollingAverage<int32_t, 100> m_waits; // consumer thread only
    std::atomic<double> m_worstWaitRatio {0.0};
    std::atomic<uint64_t> m_stalls {0};
    std::atomic<uint64_t> m_fillSteps {0};
};
