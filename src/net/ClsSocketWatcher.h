#pragma once
// The socket readiness thread. Waiting sockets are non-blocking and belong to the core
// thread; this thread waits in poll over every waiting socket and a loopback wake-up
// socket and, as soon as one is ready, asks its owner to queue one socket-poll message
// on the core thread. Handling that message runs the socket poll pass, which calls the
// ready or timed-out continuations. Only one request is outstanding at a time; the
// owner's 500 ms timer runs the pass as well, so sockets still work (more slowly) when
// the thread cannot start. The thread never touches a socket object: it works on
// copies of the descriptor sets that the core thread rebuilds after every change.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>

class ClsSocketWatcher;

// The owner the readiness thread wakes.
class ClsSocketPollOwner {
public:
    virtual ~ClsSocketPollOwner() = default;
    // Called on the readiness thread: queues the socket-poll message for the core
    // thread, whose handler calls watcher.HandlePoll(); returns at once. False when
    // nothing could be queued.
    virtual bool PostSocketPoll(ClsSocketWatcher& watcher) = 0;
};

class ClsSocketWatcher {
public:
    ClsSocketWatcher() = default;
    ~ClsSocketWatcher();
    ClsSocketWatcher(const ClsSocketWatcher&) = delete;
    ClsSocketWatcher& operator=(const ClsSocketWatcher&) = delete;

    // Creates the wake-up socket, publishes this watcher to the sockets, starts the
    // thread and builds its sets. On failure it logs the fallback line and returns
    // false; the sockets are then served by the owner's timer alone.
    bool Start(ClsSocketPollOwner& owner);
    // Stops the thread (woken by one byte on the wake-up socket), drops the request
    // still outstanding and closes the wake-up socket. Nothing happens when stopped.
    void Stop();
    bool IsRunning() const { return m_owner != nullptr; }

    // Core thread: the sockets' sets changed.
    void RebuildSets();
    // Core thread: handles a queued poll request; runs the poll pass and lets the
    // thread wait again. Returns the pass's result.
    bool HandlePoll();

    // Core thread: runs the ready or timed-out continuations of every listed socket;
    // false only when poll fails. Run for every socket-poll message.
    static bool RunPollPass();
    // The running watcher (null when none): sockets rebuild its sets through it.
    static ClsSocketWatcher* Running() { return s_running; }
    static void RebuildRunning()
    {
        if (s_running && !s_inPass)
            s_running->RebuildSets();
    }

private:
    void ThreadMain();
    void Tick();
    void WakeThread(); // with m_mutex held
    void CloseWakeSocket();

    static ClsSocketWatcher* s_running;
    // Set while a poll pass runs: its continuations change the sets many times, and
    // the pass rebuilds them once at its end.
    static bool s_inPass;

    std::mutex m_mutex;
    std::condition_variable m_wakeEvent;
    std::thread m_thread;
    ClsSocketPollOwner* m_owner = nullptr;
    // The shared record: the wake-up socket first, then each waiting socket once.
    std::vector<pollfd> m_sets;
    int m_wakeHandle = -1;
    bool m_woken = false;
    bool m_wakePending = false;
    bool m_postOutstanding = false;
    bool m_stopping = false;
};
