/*
 * Exercises a message loop that runs handlers on its own thread. Post queues a message and returns
 * at once, while Send queues one and waits until it is handled or let go. Targets remember the
 * loop they were bound to, so their destructors can drop their pending messages. The tests cover
 * ordering across producer threads, messages queued before Start, a Post that gives up on a held
 * queue lock, handlers re-entering their own loop, a throwing handler, and loops or targets
 * destroyed while messages wait. Because messages are handled in order, most tests end with a
 * flushing Send before reading fields the loop thread wrote.
 */
#include "foundation/ClsMessageLoop.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the ids it handles (on the loop's thread; read after a flushing Send).
class RecordingTarget : public ClsMessageTarget {
public:
    // Runs on the loop thread. ids is not synchronized, so tests read it only after a Send has
    // returned. s_handled is atomic and shared by every instance, so each test that counts with it
    // resets it first.
    bool HandleMessage(uint32_t messageId, void*) override
    {
        ids.push_back(messageId);
        ++s_handled;
        return true;
    }
    std::vector<uint32_t> ids;
    static inline std::atomic<int> s_handled{0};
};

// Allocated once for each posted message. producer indexes OrderTarget::next, so it must stay
// within 0 to 3.
struct Payload {
    int producer;
    int sequence;
};

// Checks that each producer's messages arrive in the order they were posted and frees
// every payload.
class OrderTarget : public ClsMessageTarget {
public:
    // Each non-null message carries a Payload, and ownership of it passes to this handler with the
    // message.
    bool HandleMessage(uint32_t, void* data) override
    {
        if (!data)
            return true; // the flushing message
        auto* payload = static_cast<Payload*>(data);
        // After a gap the expected sequence resyncs to the received one plus 1, so one missing
        // message counts once rather than for every later one. For example, expecting 5 and
        // receiving 7 counts one fault, and then 8 is expected.
        if (payload->sequence != next[payload->producer])
            ++outOfOrder;
        next[payload->producer] = payload->sequence + 1;
        ++handled;
        delete payload;
        return true;
    }
    // Each handled sequence i sets next to i + 1. When nothing was lost, next[p] therefore ends
    // equal to the number of messages producer p posted.
    int next[4] = {};
    int outOfOrder = 0;
    uint64_t handled = 0;
};

// Makes the protected queue mutex reachable, so a test can hold it from outside while another
// thread posts.
class HoldableLoop : public ClsMessageLoop {
public:
    using ClsMessageLoop::QueueMutex;
};

class ThrowingTarget : public ClsMessageTarget {
public:
    // Throws out of a handler on the loop thread. This lets the tests check that the loop reports
    // the exception through the thread exception handler and then stops.
    bool HandleMessage(uint32_t, void*) override { throw std::runtime_error("boom"); }
};

// The exception handler fills this on the loop thread and the test thread reads it. The test reads
// thread and what only after ExceptionCalls, which takes the lock, has seen the new count.
struct ExceptionRecord {
    std::mutex mutex;
    std::string thread;
    std::string what;
    int calls = 0;
};
ExceptionRecord g_exception;

// Installed through SetThreadExceptionHandler. It receives the loop thread's name and the
// exception's text.
void RecordException(const char* thread, const char* what)
{
    std::lock_guard lock(g_exception.mutex);
    g_exception.thread = thread;
    g_exception.what = what;
    ++g_exception.calls;
}

int ExceptionCalls()
{
    std::lock_guard lock(g_exception.mutex);
    return g_exception.calls;
}

} // namespace

TEST(ClsMessageLoopTest, FourProducersKeepTheirOrderAndLoseNothing)
{
    // Four producers post 250000 each, a million messages in all, which makes interleaving with
    // the loop thread likely.
    constexpr int kPerProducer = 250000;
    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    OrderTarget target;
    std::vector<std::thread> producers;
    // Each producer captures its own p by value. The loop and target are shared by reference and
    // outlive the threads, which are joined below.
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            // A failed ASSERT here only returns from the lambda, which ends that producer early.
            for (int i = 0; i < kPerProducer; ++i)
                ASSERT_TRUE(loop.Post(&target, 1, new Payload{p, i}));
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    // Messages are handled in order, so when this one is, every earlier one has been.
    ASSERT_TRUE(loop.Send(&target, 2, nullptr));
    EXPECT_EQ(target.outOfOrder, 0);
    EXPECT_EQ(target.handled, 4u * kPerProducer);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(target.next[p], kPerProducer);
    EXPECT_EQ(loop.QueuedCount(), 0u);
}

TEST(ClsMessageLoopTest, MessagesForADestroyedTargetAreDropped)
{
    // s_handled is static, so it is reset before this test counts.
    RecordingTarget::s_handled = 0;
    ClsMessageLoop loop;
    auto doomed = std::make_unique<RecordingTarget>();
    RecordingTarget survivor;
    // Queued before the thread runs; they wait for the first wake after Start.
    EXPECT_TRUE(loop.Post(doomed.get(), 1, nullptr));
    EXPECT_TRUE(loop.Post(&survivor, 2, nullptr));
    // Posting bound the target to the loop, so destroying it below removes message 1 from the
    // queue before the thread ever runs.
    EXPECT_EQ(doomed->Loop(), &loop);
    doomed.reset();
    // Start comes after the reset. The ids {2, 3} and a count of 2 show that message 1 was never
    // delivered.
    ASSERT_TRUE(loop.Start(0));
    EXPECT_TRUE(loop.Send(&survivor, 3, nullptr));
    EXPECT_EQ(survivor.ids, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(RecordingTarget::s_handled, 2);
}

TEST(ClsMessageLoopTest, ASendToATargetDestroyedMeanwhileStillReturns)
{
    RecordingTarget::s_handled = 0;
    ClsMessageLoop loop;
    ASSERT_TRUE(loop.Start(0));
    // The blocker holds the loop thread inside its handler, so the Send below stays queued until
    // Release.
    BlockingTarget blocker;
    ASSERT_TRUE(loop.Post(&blocker, 0, nullptr));
    blocker.WaitUntilEntered();

    auto doomed = std::make_unique<RecordingTarget>();
    std::atomic<int> sent{-1};
    std::thread sender([&] { sent = loop.Send(doomed.get(), 9, nullptr) ? 1 : 0; });
    // A queued count of 1 means the sender's message is waiting behind the held handler.
    WaitFor([&] { return loop.QueuedCount() == 1; });
    // Sending bound the target, so its destructor drops the queued message.
    EXPECT_EQ(doomed->Loop(), &loop);
    doomed.reset();
    blocker.Release();
    sender.join();
    // The Send still returns true although its message was dropped, and nothing was handled.
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(RecordingTarget::s_handled, 0);
}

TEST(ClsMessageLoopTest, PostGivesUpWhenTheQueueLockIsHeldPastItsLimit)
{
    HoldableLoop loop;
    ASSERT_TRUE(loop.Start(0));
    RecordingTarget target;
    int data = 0;
    // Holding the queue mutex from the test thread makes the Post on the other thread wait. Its
    // limit argument of 1 runs out, so Post returns false and queues nothing.
    loop.QueueMutex().lock();
    bool posted = true;
    // The poster is joined before the unlock, so Post must have given up by itself.
    std::thread poster([&] { posted = loop.Post(&target, 1, &data, 1); });
    poster.join();
    loop.QueueMutex().unlock();
    EXPECT_FALSE(posted);
    EXPECT_EQ(loop.QueuedCount(), 0u);
    // With the lock free, the same limit is enough. The refused message never shows up in ids.
    EXPECT_TRUE(loop.Post(&target, 2, nullptr, 1));
    EXPECT_TRUE(loop.Send(&target, 3, nullptr));
    EXPECT_EQ(target.ids, (std::vector<uint32_t>{2, 3}));
}

TEST(ClsMessageLoopTest, HandlersMayPostAndSendToTheirOwnLoop)
{
    ClsMessageLoop loop;
    // Message 1 posts 2, which is queued and handled after this handler returns. Message 2 sends
    // 3, which comes from the loop's own thread and is handled inline instead of waiting on
    // itself. The order is therefore 1, 2, 3.
    struct Chain : ClsMessageTarget {
        explicit Chain(ClsMessageLoop& l) : loop(l) {}
        bool HandleMessage(uint32_t messageId, void*) override
        {
            ids.push_back(messageId);
            if (messageId == 1)
                loop.Post(this, 2, nullptr); // handled after this handler returns
            if (messageId == 2)
                loop.Send(this, 3, nullptr); // on its own thread: handled at once
            return true;
        }
        ClsMessageLoop& loop;
        std::vector<uint32_t> ids;
    } chain(loop);
    ASSERT_TRUE(loop.Start(0));
    ASSERT_TRUE(loop.Post(&chain, 1, nullptr));
    WaitFor([&] { return loop.QueuedCount() == 0; });
    ASSERT_TRUE(loop.Send(&chain, 4, nullptr));
    EXPECT_EQ(chain.ids, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(ClsMessageLoopTest, AnExceptionInAHandlerNeverLeavesSendersWaiting)
{
    // The recording handler replaces the default one, which ends the program (see the death test).
    // It is reset to nullptr when the test ends.
    SetThreadExceptionHandler(RecordException);
    g_exception.calls = 0;
    {
        ClsMessageLoop loop;
        loop.SetThreadName("core");
        ThrowingTarget thrower;
        RecordingTarget normal;
        // Both messages are queued before Start: the throwing post first, then the blocked Send.
        // The exception is therefore raised before message 2 is reached.
        ASSERT_TRUE(loop.Post(&thrower, 1, nullptr));
        std::atomic<int> queuedSend{-1};
        std::thread sender([&] { queuedSend = loop.Send(&normal, 2, nullptr) ? 1 : 0; });
        // The thread starts only once both are queued, and it wakes on the post of 3.
        WaitFor([&] { return loop.QueuedCount() == 2; });
        ASSERT_TRUE(loop.Start(0));
        ASSERT_TRUE(loop.Post(&normal, 3, nullptr)); // the first post after Start wakes it
        sender.join();
        // The thread died on message 1. The waiting Send was released with false instead of being
        // left waiting, and message 2 was not handled.
        EXPECT_EQ(queuedSend, 0); // let go, not handled
        WaitFor([] { return ExceptionCalls() == 1; });
        EXPECT_EQ(g_exception.thread, "core");
        EXPECT_EQ(g_exception.what, "boom");
        // The dead loop refuses at once instead of queueing for ever.
        EXPECT_FALSE(loop.Send(&normal, 4, nullptr));
        EXPECT_FALSE(loop.Post(&normal, 5, nullptr));
        EXPECT_FALSE(loop.IsRunning());
        // Stop on the dead loop still returns true. Message 3 is not in ids yet.
        EXPECT_TRUE(loop.Stop());
        EXPECT_TRUE(normal.ids.empty());

        // Started again, it works.
        ASSERT_TRUE(loop.Start(0));
        EXPECT_TRUE(loop.Send(&normal, 6, nullptr));
        EXPECT_EQ(normal.ids, (std::vector<uint32_t>{3, 6}));
        // A Send to the thrower returns false and kills the loop again. The loop's destructor then
        // runs on a dead loop at the end of the block.
        EXPECT_FALSE(loop.Send(&thrower, 7, nullptr));
        WaitFor([] { return ExceptionCalls() == 2; });
    }
    SetThreadExceptionHandler(nullptr);
}

TEST(ClsMessageLoopTest, DestroyingTheLoopLetsAWaitingSenderGo)
{
    auto loop = std::make_unique<ClsMessageLoop>(); // never started
    RecordingTarget target;
    std::atomic<int> sent{-1};
    std::thread sender([&] { sent = loop->Send(&target, 1, nullptr) ? 1 : 0; });
    WaitFor([&] { return loop->QueuedCount() == 1; });
    // Destroying the loop while the Send waits releases it with false. The sender is joined before
    // target goes out of scope.
    loop.reset();
    sender.join();
    EXPECT_EQ(sent, 0);
}

TEST(ClsMessageLoopTest, ATargetMayOutliveItsLoop)
{
    RecordingTarget target;
    {
        ClsMessageLoop loop;
        ASSERT_TRUE(loop.Start(0));
        ASSERT_TRUE(loop.Post(&target, 1, nullptr));
        ASSERT_TRUE(loop.Send(&target, 2, nullptr));
        EXPECT_EQ(target.Loop(), &loop);
    }
    // The loop's destructor unbinds the target, so Loop() is null afterwards.
    EXPECT_EQ(target.Loop(), nullptr);
    EXPECT_EQ(target.ids, (std::vector<uint32_t>{1, 2}));
}

TEST(ClsMessageLoopDeathTest, TheDefaultExceptionHandlerEndsTheProgram)
{
    // The threadsafe style runs the child by re-executing the test binary. This matters here
    // because the loop starts its own thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ClsMessageLoop loop;
            ThrowingTarget thrower;
            loop.Start(0);
            loop.Send(&thrower, 1, nullptr);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1)); // the handler ends the program
        },
        testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST(ClsMessageLoopTest, BurstsLongerThanTheKeptNodesComeAndGo)
{
    // Queued before the thread runs, each burst grows the queue well past the nodes
    // the loop keeps; draining it gives the surplus back, and the next burst reuses
    // what was kept.
    ClsMessageLoop loop;
    // OrderTarget indexes next by burst, so three bursts stay within its four slots.
    OrderTarget target;
    for (int burst = 0; burst < 3; ++burst) {
        // Stopping before each burst lets the 10000 posts pile up with no thread draining them, so
        // QueuedCount reads exactly 10000.
        loop.Stop();
        for (int i = 0; i < 10000; ++i)
            ASSERT_TRUE(loop.Post(&target, 1, new Payload{burst, i}));
        EXPECT_EQ(loop.QueuedCount(), 10000u);
        ASSERT_TRUE(loop.Start(0));
        ASSERT_TRUE(loop.Send(&target, 2, nullptr));
        // The flushing Send returns only after all 10000 were handled in order, so next[burst]
        // equals the burst size.
        EXPECT_EQ(target.next[burst], 10000);
    }
    EXPECT_EQ(target.handled, 30000u);
    EXPECT_EQ(target.outOfOrder, 0);
}
