#pragma once
// The socket readiness thread. Waiting sockets are non-blocking and belong to the core
// thread; this thread waits in poll over every waiting socket and a loopback wake-up
// socket and, as soon as one is ready, posts the socket-poll message to the core loop.
// Its handler forwards to the application, whose handling of that message runs the
// socket poll pass (RunPollPass), which calls the ready or timed-out continuations.
// Only one post is outstanding at a time; the application's 500 ms timer posts the
// same message, so sockets still work (more slowly) when the thread cannot start. The
// thread never touches a socket object: it works on copies of the descriptor sets that
// the core thread rebuilds after every change.

#include "foundation/ClsMessageTarget.h"
#include "foundation/ClsThread.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include <poll.h>

class ClsMessageLoop;

class ClsSocketWatcher : public ClsThread, public ClsMessageTarget {
public:
    ClsSocketWatcher() = default;
    ~ClsSocketWatcher() override;

    // Core thread: creates the wake-up socket, binds the watcher to the core loop and
    // the application (the receiver of the forwarded message), publishes it to the
    // sockets, starts the thread and builds its sets. On failure it logs the fallback
    // line and returns false; the sockets are then served by the timer alone.
    bool Start(ClsMessageLoop& loop, ClsMessageTarget& application, uint32_t messageId = 0);
    // Core thread: stops the thread (woken by one byte on the wake-up socket), drops the
    // message still queued for the watcher and closes the wake-up socket. Nothing
    // happens when it is not watching.
    void Stop();
    bool IsWatching() const { return m_postLoop != nullptr; }

    // Core thread: the sockets' sets changed.
    void RebuildSets();
    // Core thread: the posted poll message. Forwards it to the application, then lets
    // the thread wait again; returns the application's result.
    bool HandleMessage(uint32_t messageId, void* data) override;

    // Core thread: runs the ready or timed-out continuations of every listed socket;
    // false only when poll fails. The application runs it for every socket-poll message.
    static bool RunPollPass();
    // The running watcher (null when none): sockets rebuild its sets through it.
    static ClsSocketWatcher* Running() { return s_running; }
    static void RebuildRunning()
    {
        if (s_running && !s_inPass)
            s_running->RebuildSets();
    }

protected:
    // The poll cycle, on the watcher's thread.
    void OnTick() override;

private:
    void CloseWakeSocket();

    static ClsSocketWatcher* s_running;
    // Set while a poll pass runs: its continuations change the sets many times, and
    // the pass rebuilds them once at its end.
    static bool s_inPass;

    std::mutex m_mutex; // guards the shared record and the three flags
    ClsMessageLoop* m_postLoop = nullptr;
    ClsMessageTarget* m_application = nullptr;
    uint32_t m_messageId = 0;
    // The shared record: the wake-up socket first, then each waiting socket once.
    std::vector<pollfd> m_sets;
    int m_wakeHandle = -1;
    bool m_wakePending = false;
    bool m_postOutstanding = false;
    bool m_stopping = false;
};
