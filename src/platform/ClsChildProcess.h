#pragma once
// A program started with an argument vector, never through a shell, and watched by a
// thread of its own. The watcher collects what the program writes to its standard
// output and, once the program has ended, calls the completion function on the watcher
// thread. The shell helpers and the file choosers start their programs through it.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>

class ClsChildProcess {
public:
    // The exit status, 128 + the signal number when a signal ended the program, or -1
    // when it could not be waited for; the output is empty unless it was captured.
    using Completion = std::function<void(int exitCode, ClsString& output)>;

    // Standard output kept beyond this many bytes is dropped (the rest is still read).
    static constexpr size_t kOutputLimit = 1 << 20;

    ClsChildProcess() = default;
    // Terminates a program still running and waits for the watcher (unless called from
    // the watcher's own completion).
    ~ClsChildProcess();
    ClsChildProcess(const ClsChildProcess&) = delete;
    ClsChildProcess& operator=(const ClsChildProcess&) = delete;

    // The first argument names the program, found on PATH. Standard input is /dev/null;
    // standard output goes to the completion when captured, else to the program's own.
    bool Start(const ClsList<ClsString>& arguments, bool captureOutput, Completion completion);
    // Asks a running program to end (SIGTERM); its completion still follows.
    void Terminate();
    bool IsRunning() const;

    // Starts a program nobody keeps a handle on; a detached watcher reaps it.
    static bool StartDetached(const ClsList<ClsString>& arguments, Completion completion = {});

private:
    void Watch(int output, Completion completion);

    mutable std::mutex m_mutex;
    pid_t m_pid = -1; // cleared before the program is reaped, so Terminate never hits a reused id
    std::thread m_watcher;
};
