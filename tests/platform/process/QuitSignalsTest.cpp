#include "platform/process/QuitSignals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
int g_lastSignal = 0;
std::thread::id g_quitThread;

void RecordQuit(int signalNumber)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastSignal = signalNumber;
    g_quitThread = std::this_thread::get_id();
    g_changed.notify_all();
}

int WaitForSignal()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait_for(lock, std::chrono::seconds(5), [] { return g_lastSignal != 0; });
    const int got = g_lastSignal;
    g_lastSignal = 0;
    return got;
}

} // namespace

TEST(QuitSignals, TermAndIntReachTheQuitFunctionOffTheHandler)
{
    ASSERT_TRUE(InstallQuitSignals(RecordQuit));
    raise(SIGTERM);
    EXPECT_EQ(WaitForSignal(), SIGTERM);
    EXPECT_NE(g_quitThread, std::this_thread::get_id());
    raise(SIGINT);
    EXPECT_EQ(WaitForSignal(), SIGINT);
    // A closed peer is an error result, not the end of the process.
    raise(SIGPIPE);
    RemoveQuitSignals();

    struct sigaction action;
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}
