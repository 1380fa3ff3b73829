/*
 * Tests the ClsThread life cycle through small subclasses that count their OnStart, OnTick and
 * OnStop calls in atomics read from the test thread. Start returns only after OnStart has run, and
 * Stop returns only after OnStop has run. An interval of zero ticks once per Wake, while a nonzero
 * interval ticks on the test clock and ignores Wake. The tests also cover restarting, a thread
 * stopping itself from OnTick, an OnStart exception passed to the process-wide exception handler,
 * and the start hook running on the same new thread as OnStart.
 */
#include "foundation/ClsThread.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// The hooks run on the worker thread while the test thread reads the counters, so the counters are
// atomics; stopItself is only written before Start.
class CountingThread : public ClsThread {
public:
    std::atomic<int> starts{0};
    std::atomic<int> ticks{0};
    std::atomic<int> stops{0};
    bool stopItself = false;

protected:
    void OnStart() override { ++starts; }
    void OnTick() override
    {
        ++ticks;
        if (stopItself)
            Stop(); // only asks: the thread ends after this tick
    }
    void OnStop() override { ++stops; }
};

// OnStart throws, so Start must report failure and the exception must reach the handler set with
// SetThreadExceptionHandler.
class FailingStart : public ClsThread {
protected:
    void OnStart() override { throw std::runtime_error("no start"); }
    void OnTick() override {}
};

// The test waits for this count with WaitFor after Start has returned, so the handler may run off
// the test thread; hence the atomic.
std::atomic<int> g_handled{0};
void CountException(const char*, const char*)
{
    ++g_handled;
}

} // namespace

// A thread that was never started has nothing to join, so Stop still succeeds, and Wake reports
// false because no thread is there to receive it.
TEST(ClsThreadTest, StoppingAThreadThatNeverRanReturnsAtOnce)
{
    CountingThread thread;
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Wake());
    EXPECT_EQ(thread.starts, 0);
}

TEST(ClsThreadTest, IntervalZeroTicksOncePerWake)
{
    CountingThread thread;
    ASSERT_TRUE(thread.Start(0));
    EXPECT_EQ(thread.starts, 1); // OnStart has run when Start returns
    EXPECT_TRUE(thread.IsRunning());
    // Waiting for tick n before the next Wake ties each wake to exactly one tick, so the total
    // after three rounds is 3.
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(thread.Wake());
        WaitFor([&] { return thread.ticks == n; });
    }
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(thread.ticks, 3);
    EXPECT_EQ(thread.stops, 1); // OnStop has run when Stop returns
    // It can be started again.
    ASSERT_TRUE(thread.Start(0));
    EXPECT_EQ(thread.starts, 2);
}

TEST(ClsThreadTest, AnIntervalThreadTicksOncePerIntervalAndStopsWithoutWaitingForIt)
{
    TestClock clock(5000);
    CountingThread thread;
    ASSERT_TRUE(thread.Start(100));
    clock.Settle(); // the first interval runs from the start
    // At 99 ms, one short of the 100 ms interval, no tick may have happened yet.
    clock.Advance(99);
    clock.Settle();
    EXPECT_EQ(thread.ticks, 0);
    clock.Advance(1);
    WaitFor([&] { return thread.ticks == 1; });
    clock.Settle(); // the next interval runs from the end of the tick
    // A jump far ahead gives one tick.
    clock.Advance(1000);
    // 1000 ms spans ten intervals, yet the count only reaches 2: intervals that were missed are
    // not made up.
    WaitFor([&] { return thread.ticks == 2; });
    clock.Settle();
    EXPECT_EQ(thread.ticks, 2);
    // Wakes do not tick an interval thread.
    thread.Wake();
    clock.Settle();
    EXPECT_EQ(thread.ticks, 2);
    // The clock stands still, yet Stop returns.
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(thread.stops, 1);
}

TEST(ClsThreadTest, StartOnARunningThreadChangesTheIntervalFromTheNextWait)
{
    TestClock clock(0);
    CountingThread thread;
    ASSERT_TRUE(thread.Start(1000));
    clock.Settle(); // waiting for 1000
    ASSERT_TRUE(thread.Start(100)); // the wait under way still lasts 1000
    EXPECT_EQ(thread.starts, 1);
    EXPECT_EQ(thread.Interval(), 100u);
    clock.Settle();
    // The new 100 ms interval has passed, but the 1000 ms wait already under way still holds, so
    // ticks stays 0.
    clock.Advance(100);
    clock.Settle();
    EXPECT_EQ(thread.ticks, 0);
    // 100 + 900 = 1000 ends the old wait with the first tick; from the end of that tick the new
    // 100 ms interval applies.
    clock.Advance(900);
    WaitFor([&] { return thread.ticks == 1; });
    clock.Settle();
    clock.Advance(100);
    WaitFor([&] { return thread.ticks == 2; });
    thread.Stop();
}

TEST(ClsThreadTest, AThreadMayAskItselfToStop)
{
    CountingThread thread;
    thread.stopItself = true;
    ASSERT_TRUE(thread.Start(0));
    thread.Wake();
    // Stop called inside OnTick only sets the request; the thread then runs OnStop itself and ends
    // after this single tick.
    WaitFor([&] { return thread.stops == 1; });
    EXPECT_EQ(thread.ticks, 1);
    EXPECT_TRUE(thread.Stop()); // collects the ended thread
}

TEST(ClsThreadTest, AnExceptionInOnStartFailsStartWithoutHanging)
{
    SetThreadExceptionHandler(CountException);
    g_handled = 0;
    {
        FailingStart thread;
        EXPECT_FALSE(thread.Start(0));
        WaitFor([] { return g_handled == 1; });
        EXPECT_FALSE(thread.IsRunning());
        // Stop on a thread whose start failed still returns true.
        EXPECT_TRUE(thread.Stop());
    }
    // The handler is process-wide, so it is cleared to keep later tests unaffected.
    SetThreadExceptionHandler(nullptr);
}

TEST(ClsThreadTest, TheStartHookRunsOnEveryNewThread)
{
    // Statics can be reached from a lambda without captures.
    static std::atomic<int> hooked{0};
    static std::thread::id where;
    hooked = 0;
    SetThreadStartHook([] {
        where = std::this_thread::get_id();
        ++hooked;
    });
    struct Probe : ClsThread {
        std::thread::id seen;
        void OnStart() override { seen = std::this_thread::get_id(); }
        void OnTick() override {}
    } probe;
    ASSERT_TRUE(probe.Start(0));
    // Start returns only after OnStart has run, so clearing the hook here means only this one
    // thread counts.
    SetThreadStartHook(nullptr);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(where, probe.seen);
    // The hook ran on the new thread, not on the thread that called Start.
    EXPECT_NE(where, std::this_thread::get_id());
}
