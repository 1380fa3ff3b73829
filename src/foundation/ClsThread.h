#pragma once
// A worker thread that calls OnTick repeatedly: after every interval, or (interval 0)
// each time it is woken. Message loops, timers, the socket readiness watcher, render
// threads and audio producers are ClsThreads. Start returns once OnStart has run on
// the new thread; Stop returns once OnStop has run there.
//
// Every body runs under a guard: an exception that escapes it ends that thread, lets
// go of everyone who waits on it (Stop, and the senders of a message loop) and calls
// the thread exception handler, which by default logs one line and ends the program.
// The program's entry point installs a handler that writes the crash report and asks
// for an orderly quit, and a start hook that prepares each thread for crash reports.
//
// Waits for the interval read TickCount, so tests that replace the clock with
// SetTickCountSource move time with NotifyTickCountChanged instead of sleeping.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class ClsThread {
public:
    ClsThread() = default;
    // Stops the thread if one runs.
    virtual ~ClsThread();
    ClsThread(const ClsThread&) = delete;
    ClsThread& operator=(const ClsThread&) = delete;

    // Stores the interval in milliseconds (0 = a tick on every wake). Without a thread,
    // creates one and waits until it has started; on a running thread only the interval
    // changes, from the next wait on. False when no thread can be created.
    bool Start(uint32_t intervalMs);
    // Asks the thread to stop and waits until it has (at once when none runs). Called
    // on the thread itself, it only asks: the thread stops after the current tick.
    bool Stop();
    // Wakes a thread of interval 0 for one tick (wakes do not add up). False when no
    // thread runs.
    bool Wake();

    bool IsRunning() const;
    uint32_t Interval() const;
    // The name the thread shows in logs, debuggers and the exception handler (at most
    // 15 bytes are kept). Set before Start.
    void SetThreadName(const char* name);
    // True on this object's own thread.
    bool IsCurrentThread() const;

protected:
    virtual void OnStart() {}
    virtual void OnTick() = 0;
    virtual void OnStop() {}
    // Called on the thread when an exception ended its body, before the exception
    // handler: lets go of whoever waits for the thread to do something.
    virtual void OnFailed() {}
    // True once an exception has ended the running thread (until the next Start).
    bool HasFailed() const;
    // Wake, called on the thread itself: its next wait for a wake returns at once.
    void WakeSelf() { m_wake.store(true, std::memory_order_relaxed); }

private:
    static void ThreadEntry(ClsThread* thread);
    void Run();
    void Failed(const char* what);
    // Waits up to intervalMs for the stop request; true when it came.
    bool WaitForStop(uint32_t intervalMs);
    // Waits for a wake or the stop request; true for a wake.
    bool WaitForWake();

    friend void NotifyTickCountChanged();

    mutable std::mutex m_mutex;
    std::condition_variable m_bodyEvent;    // stop, wake and clock changes, for the body
    std::condition_variable m_controlEvent; // started and stopped, for Start and Stop
    std::thread m_thread;
    std::atomic<bool> m_exists{false}; // a thread was created and not yet joined (set under the mutex)
    bool m_started = false;
    // Set under the mutex by other threads (with a notify); the body also reads and
    // clears them without it between ticks, so that a busy loop takes no lock to go on.
    std::atomic<bool> m_wake{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_interval{0};
    bool m_stopped = false;
    bool m_failed = false;
    char m_name[16] = {};
};

// Called on the new thread before OnStart; the entry point installs one that prepares
// the thread for crash reports. Null removes it.
using ThreadStartHook = void (*)();
void SetThreadStartHook(ThreadStartHook hook);

// Called on a thread whose body let an exception escape, with the thread's name and
// the exception's text, after the thread has let go of its waiters. Null restores the
// default, which logs one line, closes the log and ends the program with EXIT_FAILURE.
using ThreadExceptionHandler = void (*)(const char* threadName, const char* what);
void SetThreadExceptionHandler(ThreadExceptionHandler handler);

// Makes every thread that waits for its interval read TickCount again. Tests call it
// after moving the clock they installed with SetTickCountSource.
void NotifyTickCountChanged();
