#include "platform/process/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

int g_pipe[2] = {-1, -1};
QuitFunction g_quit = nullptr;
// On the heap and never destroyed: a process that exits without removing the handlers
// (Xlib exits when the display goes away) must not die on a joinable thread object.
std::thread* g_watcher = nullptr;
constexpr unsigned char kEndWatcher = 0xFF;

void OnQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: a full pipe already holds a request to quit.
    [[maybe_unused]] ssize_t written = write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void WatchSignals()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(g_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte == kEndWatcher)
            return;
        if (g_quit)
            g_quit(byte);
    }
}

void SetAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

bool InstallQuitSignals(QuitFunction quit)
{
    if (g_pipe[0] >= 0)
        return true;
    if (pipe2(g_pipe, O_CLOEXEC) != 0)
        return false;
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    g_quit = quit;
    g_watcher = new std::thread(WatchSignals);
    SetAction(SIGTERM, OnQuitSignal);
    SetAction(SIGINT, OnQuitSignal);
    SetAction(SIGPIPE, SIG_IGN);
    return true;
}

void RemoveQuitSignals()
{
    if (g_pipe[0] < 0)
        return;
    SetAction(SIGTERM, SIG_DFL);
    SetAction(SIGINT, SIG_DFL);
    const unsigned char end = kEndWatcher;
    while (write(g_pipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    g_watcher->join();
    delete g_watcher;
    g_watcher = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_quit = nullptr;
}
