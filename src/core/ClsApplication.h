#pragma once
// The framework's application object. It owns the core message loop on which all of
// the program's logic runs, a 500 ms socket-poll timer and the socket readiness thread,
// and turns the application messages into its start, suspend, resume and stop. The
// socket-poll message runs the ready and timed-out socket callbacks on the core thread,
// so non-blocking sockets never block it. Exactly one exists; the program's own
// application class derives from it.

#include "foundation/ClsMessageLoop.h"
#include "foundation/ClsMessageTarget.h"
#include "foundation/ClsTimer.h"
#include "net/ClsSocketWatcher.h"

#include <cstdint>

enum ApplicationMessage : uint32_t {
    kApplicationSocketPoll = 0,
    kApplicationStart = 1,
    kApplicationSuspend = 2,
    kApplicationResume = 3,
    kApplicationStop = 4,
};

class ClsApplication : public ClsMessageTarget {
public:
    // Main thread, before the core thread runs; registers the process-wide object.
    ClsApplication();
    // Main thread, after the core thread has been joined.
    ~ClsApplication() override;

    // The process-wide application object; null when there is none.
    static ClsApplication* Instance();
    ClsMessageLoop& CoreLoop() { return m_coreLoop; }

    // Core thread: messages 0 to 4; other ids return false. The socket poll (0) comes
    // from the poll timer and, forwarded, from the readiness thread.
    bool HandleMessage(uint32_t messageId, void* data) override;

    // Core thread: may a window close now? The base says yes.
    virtual bool QueryClose() { return true; }
    // Seeds the core thread's random generator, starts the poll timer and, once per
    // process, the socket readiness thread (without it sockets run on the timer alone).
    virtual bool Start();
    virtual bool Suspend() { return true; }
    virtual bool Resume() { return true; }
    // Stops the readiness thread, the keyboard and remote-control managers, the poll
    // timer and the default database connection.
    virtual bool Stop();

private:
    // Destroyed in reverse: watcher, poll timer, core loop.
    ClsMessageLoop m_coreLoop;
    ClsTimer m_pollTimer;
    ClsSocketWatcher m_watcher;
};
