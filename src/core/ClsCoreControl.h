#pragma once
// The program's application class. The process entry builds it in its own frame,
// sends it the start and stop messages, and keeps it until the windows are gone.
// Code on the core thread ends the program with Quit.

#include "core/ClsApplication.h"

#include <functional>

enum CoreControlMessage : uint32_t {
    kCoreStopPlayback = 5,
};

class ClsCoreControl : public ClsApplication {
public:
    ClsCoreControl() = default;
    ~ClsCoreControl() override = default;

    static ClsCoreControl* Instance() { return static_cast<ClsCoreControl*>(ClsApplication::Instance()); }

    bool HandleMessage(uint32_t messageId, void* data) override;

    // Any thread: ends the main loop with this exit code; the process then shuts down
    // in order.
    static void Quit(int exitCode);

    // Run on the core thread at the end of the start, for the process's tests.
    void SetStartHook(std::function<void(ClsCoreControl&)> hook) { m_startHook = std::move(hook); }

private:
    bool StartApplication();
    bool StopApplication();

    std::function<void(ClsCoreControl&)> m_startHook;
};
