#include "NetTestSupport.h"

#include "net/ClsSocketWatcher.h"
#include "net/SocketAddress.h"

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP socket of ours waiting to receive, and a raw sender on the loopback.
struct WaitingDatagram {
    RecordingSocket socket;
    char buffer[64] = {};
    int sender = -1;

    bool Make()
    {
        socket.SetBindAddress("127.0.0.1");
        if (!socket.Open(false, true, false, false) || !socket.Listen(0, false, false))
            return false;
        socket.Receive(buffer, sizeof buffer, 0);
        sender = socket.HasReadStep() ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
        return sender >= 0;
    }
    void Send(const char* text)
    {
        sockaddr_storage address;
        ResolveSocketAddress("127.0.0.1", socket.LocalPort(), address);
        sendto(sender, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
    }
    ~WaitingDatagram()
    {
        if (sender >= 0)
            close(sender);
    }
};

} // namespace

TEST(ClsSocketWatcherTest, ReadySocketIsServedThroughOnePost)
{
    WaitingDatagram waiting;
    ClsSocketWatcher watcher;
    TestCore core;
    bool started = false;
    core.Run([&] {
        started = watcher.Start(core.Loop(), core.Application()) && waiting.Make();
    });
    ASSERT_TRUE(started);
    EXPECT_EQ(ClsSocketWatcher::Running(), &watcher);
    EXPECT_EQ(core.Passes(), 0) << "nothing is ready yet";

    waiting.Send("ready");
    ASSERT_TRUE(core.WaitFor([&] { return waiting.socket.events.received.back() > 0; }));
    EXPECT_STREQ(waiting.buffer, "ready");
    EXPECT_EQ(core.Passes(), 1);

    // The next wait is served the same way once the message has been handled.
    core.Run([&] { waiting.socket.Receive(waiting.buffer, sizeof waiting.buffer, 0); });
    waiting.Send("again");
    ASSERT_TRUE(core.WaitFor([&] { return waiting.socket.events.received.back() > 0; }));
    EXPECT_EQ(std::string(waiting.buffer, 5), "again");
    EXPECT_EQ(core.Passes(), 2);
    core.Run([&] { watcher.Stop(); });
    EXPECT_EQ(ClsSocketWatcher::Running(), nullptr);
}

// A socket that waits again inside its callback leaves the sets as they were: each
// datagram then costs the readiness thread one poll cycle, not a second wake that
// finds its post still outstanding.
TEST(ClsSocketWatcherTest, EachReadinessMessageCostsOneCycle)
{
    struct CountingWatcher : ClsSocketWatcher {
        std::atomic<int> cycles{0};
        void OnTick() override
        {
            ++cycles;
            ClsSocketWatcher::OnTick();
        }
    };
    WaitingDatagram waiting;
    CountingWatcher watcher;
    TestCore core;
    std::atomic<int> received{0};
    bool started = false;
    core.Run([&] {
        started = watcher.Start(core.Loop(), core.Application()) && waiting.Make();
        waiting.socket.onReceived = [&](int32_t n) {
            if (n <= 0)
                return;
            ++received;
            waiting.socket.Receive(waiting.buffer, sizeof waiting.buffer, 0);
        };
    });
    ASSERT_TRUE(started);
    // Let the start-up cycles settle: the set with the socket is being polled.
    core.Run([] {});
    usleep(20000);
    int before = watcher.cycles;
    constexpr int kRounds = 30;
    for (int i = 0; i < kRounds; ++i) {
        waiting.Send("x");
        ASSERT_TRUE(core.WaitFor([&] { return received == i + 1; }));
    }
    // One cycle per datagram, and a few for a poll time-out or a merged wake.
    EXPECT_LE(watcher.cycles - before, kRounds + 3);
    core.Run([&] { watcher.Stop(); });
}

TEST(ClsSocketWatcherTest, StoppingDropsTheQueuedPoll)
{
    WaitingDatagram waiting;
    ClsSocketWatcher watcher;
    TestCore core;
    bool started = false;
    core.Run([&] { started = watcher.Start(core.Loop(), core.Application()) && waiting.Make(); });
    ASSERT_TRUE(started);
    bool queued = false;
    core.Run([&] {
        // The core thread is busy here: the watcher's post waits in the queue.
        waiting.Send("late");
        for (int i = 0; i < 10000 && core.Loop().QueuedCount() == 0; ++i)
            usleep(1000);
        queued = core.Loop().QueuedCount() == 1;
        watcher.Stop();
    });
    ASSERT_TRUE(queued);
    core.Run([] {}); // the queued message has been handed over by now
    EXPECT_EQ(core.Passes(), 0) << "the stopped watcher forwarded nothing";
    EXPECT_EQ(waiting.socket.events.received, std::vector<int32_t>{-1});
    // The timer's pass still serves the socket.
    core.Run([] { RunPass(); });
    EXPECT_EQ(waiting.socket.events.received.back(), 4);
}

TEST(ClsSocketWatcherTest, OneWatcherAtATime)
{
    ClsSocketWatcher first;
    ClsSocketWatcher second;
    TestCore core;
    core.Run([&] {
        EXPECT_TRUE(first.Start(core.Loop(), core.Application()));
        EXPECT_FALSE(second.Start(core.Loop(), core.Application()));
        first.Stop();
        EXPECT_TRUE(second.Start(core.Loop(), core.Application())) << "a stopped watcher leaves the place free";
        second.Stop();
    });
}

TEST(ClsSocketWatcherTest, DescriptorZeroIsWatched)
{
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    {
        AcceptingListener listener;
        ClsSocketWatcher watcher;
        TestCore core;
        bool listening = false;
        core.Run([&] {
            listener.SetBindAddress("::1");
            listening = listener.Open(false, true, true, false) && listener.Listen(0, false, true)
                        && listener.Handle() == 0 && watcher.Start(core.Loop(), core.Application());
        });
        ASSERT_TRUE(listening);
        int client = RawConnect(AF_INET6, listener.LocalPort());
        ASSERT_GE(client, 0);
        EXPECT_TRUE(core.WaitFor([&] { return !listener.accepted.empty(); }));
        core.Run([&] { watcher.Stop(); });
        close(client);
    }
    dup2(savedStdin, 0);
    close(savedStdin);
}
