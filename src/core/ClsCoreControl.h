#pragma once
// The program's application class. The process entry builds it in its own frame,
// sends it the start and stop messages, and keeps it until the windows are gone.
// Code on the core thread ends the program with Quit.

#include "core/ClsApplication.h"
#include "foundation/ClsString.h"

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

    // Core thread: set once the start has the database and the services on it.
    bool IsStarted() const { return m_started; }
    // Core thread: why the start could not use the database; empty when it could.
    const ClsString& StartError() const { return m_startError; }

private:
    // The start on the core thread: the base start, the hooks of the lower layers, the
    // database (moved aside first when Shift and Control are held; opened, upgraded, or
    // moved aside when it cannot be), the settings of the parts that exist, the
    // remote-control manager.
    bool StartApplication();
    // Deletes the services the start made, then the base stop (which closes the database).
    bool StopApplication();

    std::function<void(ClsCoreControl&)> m_startHook;
    bool m_started = false;
    ClsString m_startError;
};
