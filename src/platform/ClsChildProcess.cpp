/*
 * Starts programs with posix_spawnp and follows each one on a watcher thread that reads the
 * captured output, waits for the program to end and calls the completion. Start records the
 * process id under the mutex. The watcher clears that id after the program has ended but before
 * reaping it, so Terminate and IsRunning see either a live process or none. StartDetached spawns
 * with no object involved and leaves a detached thread to reap the program.
 */
#include "platform/ClsChildProcess.h"

#include "foundation/LogFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Spawns the program; the write end of the output pipe, when asked for, becomes its
// standard output. Returns the process id or -1.
pid_t Spawn(const ClsList<ClsString>& arguments, int outputWriteEnd)
{
    // An empty list or an empty program name fails before any spawn is tried.
    if (arguments.IsEmpty() || arguments.Head()->value.IsEmpty())
        return -1;
    std::vector<char*> argv;
    for (const ClsString& argument : arguments)
        argv.push_back(const_cast<char*>(argument.Text()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input always reads from /dev/null, never from this process's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Output goes to the pipe only when capture was asked for; otherwise the program inherits this
    // process's standard output.
    if (outputWriteEnd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputWriteEnd, STDOUT_FILENO);
    // The program starts with no blocked signals and with the signals this process
    // ignores (SIGPIPE) back at their defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp looks the first argument up on PATH and returns its error instead of setting
    // errno.
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        LogPrintf("%s() failed; error = %d\n", "posix_spawnp", error);
        return -1;
    }
    return pid;
}

void ReadAll(int output, ClsString& text)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Once the text reaches kOutputLimit, room is 0 and the bytes are read but dropped, so the
        // pipe keeps draining.
        size_t room = ClsChildProcess::kOutputLimit - text.Length();
        text.AppendBytes(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // For example, a program ended by signal 15 gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits until the program has ended without reaping it, so that its id stays reserved
// until the caller has forgotten it; then reaps it.
int WaitFor(pid_t pid, const std::function<void()>& beforeReap)
{
    siginfo_t info;
    // WNOWAIT leaves the program unreaped, so its id cannot be reused while beforeReap clears the
    // stored id.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (beforeReap)
        beforeReap();
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Returns -1 when waitpid did not reap this id.
    return reaped == pid ? ExitCodeOf(status) : -1;
}

bool MakePipe(int ends[2])
{
    // O_CLOEXEC keeps both ends out of the program; it sees the write end only through the dup2
    // onto standard output.
    if (pipe2(ends, O_CLOEXEC) == 0)
        return true;
    LogPrintf("%s() failed; error = %d\n", "pipe2", errno);
    return false;
}

} // namespace

ClsChildProcess::~ClsChildProcess()
{
    Terminate();
    if (!m_watcher.joinable())
        return;
    // A destructor run from the completion is on the watcher thread, which cannot join itself, so
    // the thread is detached instead.
    if (m_watcher.get_id() == std::this_thread::get_id())
        m_watcher.detach();
    else
        m_watcher.join();
}

bool ClsChildProcess::Start(const ClsList<ClsString>& arguments, bool captureOutput, Completion completion)
{
    std::lock_guard lock(m_mutex);
    // Only one program can run per object at a time.
    if (m_pid > 0)
        return false;
    // The old watcher must be joined or detached first, because assigning over a joinable
    // std::thread terminates the program.
    if (m_watcher.joinable()) {
        if (m_watcher.get_id() == std::this_thread::get_id())
            m_watcher.detach();
        else
            m_watcher.join();
    }
    int ends[2] = {-1, -1};
    if (captureOutput && !MakePipe(ends))
        return false;
    pid_t pid = Spawn(arguments, ends[1]);
    // The parent closes its write end at once, so the read end reaches end of file once the
    // program's copies are closed.
    if (ends[1] >= 0)
        close(ends[1]);
    if (pid < 0) {
        if (ends[0] >= 0)
            close(ends[0]);
        return false;
    }
    m_pid = pid;
    // The watcher takes the read end and the completion; m_pid is already set under the lock, so
    // Watch reads the new id.
    m_watcher = std::thread([this, output = ends[0], completion = std::move(completion)]() mutable {
        Watch(output, std::move(completion));
    });
    return true;
}

void ClsChildProcess::Watch(int output, Completion completion)
{
    ClsString text;
    if (output >= 0) {
        // The output is read to the end before waiting, so a program that writes more than the
        // pipe holds is not left blocked.
        ReadAll(output, text);
        close(output);
    }
    pid_t pid;
    {
        std::lock_guard lock(m_mutex);
        pid = m_pid;
    }
    int exitCode = WaitFor(pid, [this] {
        std::lock_guard lock(m_mutex);
        m_pid = -1;
    });
    // Runs with no lock held, so the completion may call back into this object.
    if (completion)
        completion(exitCode, text);
}

void ClsChildProcess::Terminate()
{
    std::lock_guard lock(m_mutex);
    // The watcher clears the id under this same lock before reaping, so the signal cannot reach a
    // reused id.
    if (m_pid > 0)
        kill(m_pid, SIGTERM);
}

bool ClsChildProcess::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_pid > 0;
}

bool ClsChildProcess::StartDetached(const ClsList<ClsString>& arguments, Completion completion)
{
    pid_t pid = Spawn(arguments, -1);
    if (pid < 0)
        return false;
    // The thread keeps only copies of the id and the completion, so nothing has to outlive this
    // call.
    std::thread([pid, completion = std::move(completion)] {
        ClsString none;
        int exitCode = WaitFor(pid, {});
        if (completion)
            completion(exitCode, none);
    }).detach();
    return true;
}
