#pragma once
// The program's life from main to exit: prepare the process (signals, locale, one
// copy per user, folders, proxy, log), build and start the application on the core
// thread, open the main and the external window and run the main loop; after a quit,
// stop the application, join the core thread, close the windows and the log, in that
// order. Returns the exit code: 255 when another copy runs, 0 when no data or content
// folder can be made, otherwise the code of the quit request.

#include <functional>

class ClsCoreControl;

struct ClsProgramHooks {
    // Runs on the core thread once the application's start is done.
    std::function<void(ClsCoreControl&)> afterStart;
};

int RunProgram(const ClsProgramHooks& hooks = ClsProgramHooks());
