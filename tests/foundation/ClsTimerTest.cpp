/*
 * Tests ClsTimer, which each period posts a message with the given id and null data to a target
 * through a ClsMessageLoop. A BlockingTarget keeps the loop busy so ticks pile up. The tests show
 * that a tick still queued is not posted again, that Stop leaves a queued tick to be delivered
 * while destroying the timer removes it, that Start on a running timer takes the new target and id
 * while the current wait keeps its old length, and that a null loop is accepted. A Flush sent with
 * Send returns after the earlier messages are handled, so the collected ids can then be read.
 */
#include "foundation/ClsTimer.h"

#include "foundation/ClsMessageLoop.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Counts the periods its thread has worked through.
class CountingTimer : public ClsTimer {
public:
    // Raised after the base OnTick has returned, so a count of n means n periods have finished
    // their work.
    std::atomic<int> periods{0};

protected:
    void OnTick() override
    {
        ClsTimer::OnTick();
        ++periods;
    }
};

class TickTarget : public ClsMessageTarget {
public:
    // Timers post null data, so any other value fails the test.
    bool HandleMessage(uint32_t messageId, void* data) override
    {
        EXPECT_EQ(data, nullptr);
        ids.push_back(messageId);
        ++count;
        return true;
    }
    std::vector<uint32_t> ids; // read on the test thread after a flushing Send
    std::atomic<int> count{0};
};

// Accepts any message and does nothing; Send to it serves as a barrier behind everything queued
// before it.
class Flush : public ClsMessageTarget {
public:
    bool HandleMessage(uint32_t, void*) override { return true; }
};

} // namespace

TEST(ClsTimerTest, ALoopBlockedForTenPeriodsGetsOneTick)
{
    TestClock clock(0);
    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    BlockingTarget blocker;
    ASSERT_TRUE(loop.Post(&blocker, 0, nullptr));
    blocker.WaitUntilEntered();

    TickTarget target;
    CountingTimer timer;
    ASSERT_TRUE(timer.Start(&loop, &target, 7, 0, 100));
    clock.Settle(); // the first period runs from the start
    // One second in steps of 100 ms while the loop is blocked.
    for (int period = 1; period <= 10; ++period) {
        clock.Advance(100);
        WaitFor([&] { return timer.periods == period; });
        clock.Settle(); // the next period runs from the end of this one
    }
    // After ten periods one message is queued: the first tick, never joined by a second while it
    // was pending.
    EXPECT_EQ(loop.QueuedCount(), 1u);
    blocker.Release();
    WaitFor([&] { return target.count == 1; });
    // Handled, the tick is no longer pending: the next period posts again.
    clock.Advance(100);
    WaitFor([&] { return target.count == 2; });
    timer.Stop();
    Flush flush;
    ASSERT_TRUE(loop.Send(&flush, 0, nullptr));
    // Id 7 arrives exactly twice: once for the ten blocked periods and once for the period after
    // the release.
    EXPECT_EQ(target.ids, (std::vector<uint32_t>{7, 7}));
}

TEST(ClsTimerTest, StoppingKeepsTheQueuedTickAndDestroyingDropsIt)
{
    TestClock clock(0);
    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    TickTarget target;
    Flush flush;

    // The first pass only stops the timer while its tick is queued, and the second pass also
    // destroys it before the loop reaches the tick; ids 1 and 2 tell the passes apart.
    for (bool destroy : {false, true}) {
        BlockingTarget blocker;
        ASSERT_TRUE(loop.Post(&blocker, 0, nullptr));
        blocker.WaitUntilEntered();
        auto timer = std::make_unique<CountingTimer>();
        ASSERT_TRUE(timer->Start(&loop, &target, destroy ? 2 : 1, 0, 50));
        clock.Settle();
        clock.Advance(50);
        WaitFor([&] { return timer->periods == 1; });
        EXPECT_EQ(loop.QueuedCount(), 1u);
        timer->Stop();
        if (destroy)
            timer.reset(); // while the loop is busy elsewhere, as on the loop's thread
        blocker.Release();
        ASSERT_TRUE(loop.Send(&flush, 0, nullptr));
    }
    // Only the stopped timer's tick was delivered; the destroyed timer's id 2 never arrived.
    EXPECT_EQ(target.ids, (std::vector<uint32_t>{1}));
}

TEST(ClsTimerTest, StartingARunningTimerTakesTheNewValues)
{
    TestClock clock(0);
    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    TickTarget first;
    TickTarget second;
    Flush flush;
    CountingTimer timer;
    ASSERT_TRUE(timer.Start(&loop, &first, 1, 0, 1000));
    clock.Settle(); // waiting for 1000
    ASSERT_TRUE(timer.Start(&loop, &second, 2, 0, 100)); // the wait under way keeps 1000
    clock.Settle();
    clock.Advance(500);
    clock.Settle();
    // At 500 ms the wait is still under the old 1000 ms, so no period has ended.
    EXPECT_EQ(timer.periods, 0);
    clock.Advance(500);
    WaitFor([&] { return second.count == 1; });
    WaitFor([&] { return timer.periods == 1; });
    clock.Settle();
    clock.Advance(100);
    WaitFor([&] { return second.count == 2; });
    timer.Stop();
    ASSERT_TRUE(loop.Send(&flush, 0, nullptr));
    // The first target got nothing, because the new target and id also apply to the wait that
    // began under the old values.
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.ids, (std::vector<uint32_t>{2, 2}));
}

TEST(ClsTimerTest, ATimerWithoutALoopOrStartedAgainAfterStopWorks)
{
    TestClock clock(0);
    CountingTimer idle;
    // With no loop and no target the timer still runs its periods and has nothing to post to.
    ASSERT_TRUE(idle.Start(nullptr, nullptr, 0, 0, 10));
    clock.Settle();
    clock.Advance(10);
    WaitFor([&] { return idle.periods == 1; });
    idle.Stop();

    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    TickTarget target;
    CountingTimer timer;
    ASSERT_TRUE(timer.Start(&loop, &target, 3, 0, 10));
    // Stop straight after Start, then Start again: only id 4 from the second start is ever
    // delivered.
    timer.Stop();
    ASSERT_TRUE(timer.Start(&loop, &target, 4, 0, 10));
    clock.Settle();
    clock.Advance(10);
    WaitFor([&] { return target.count == 1; });
    timer.Stop();
    Flush flush;
    ASSERT_TRUE(loop.Send(&flush, 0, nullptr));
    EXPECT_EQ(target.ids, (std::vector<uint32_t>{4}));
}
