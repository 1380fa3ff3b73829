#include "NetTestSupport.h"

#include "net/ClsSocketWatcher.h"
#include "net/SocketAddress.h"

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
    TestPollLoop loop;
    ClsSocketWatcher watcher;
    ASSERT_TRUE(watcher.Start(loop));
    EXPECT_EQ(ClsSocketWatcher::Running(), &watcher);

    WaitingDatagram waiting;
    ASSERT_TRUE(waiting.Make());
    EXPECT_FALSE(loop.WaitForPost(50)) << "nothing is ready yet";
    waiting.Send("ready");
    ASSERT_TRUE(loop.RunUntil([&] { return waiting.socket.events.received.back() > 0; }));
    EXPECT_STREQ(waiting.buffer, "ready");
    EXPECT_EQ(loop.Posts(), 1);

    // The next wait is served the same way once the request has been handled.
    waiting.socket.Receive(waiting.buffer, sizeof waiting.buffer, 0);
    waiting.Send("again");
    ASSERT_TRUE(loop.RunUntil([&] { return waiting.socket.events.received.back() > 0; }));
    EXPECT_EQ(std::string(waiting.buffer, 5), "again");
    watcher.Stop();
    EXPECT_EQ(ClsSocketWatcher::Running(), nullptr);
}

TEST(ClsSocketWatcherTest, StoppingDropsTheQueuedPoll)
{
    TestPollLoop loop;
    ClsSocketWatcher watcher;
    ASSERT_TRUE(watcher.Start(loop));
    WaitingDatagram waiting;
    ASSERT_TRUE(waiting.Make());
    waiting.Send("late");
    ASSERT_TRUE(loop.WaitForPost());
    watcher.Stop();
    ClsSocketWatcher* queued = loop.TakeQueued();
    ASSERT_EQ(queued, &watcher);
    queued->HandlePoll();
    EXPECT_EQ(waiting.socket.events.received, std::vector<int32_t>{-1}) << "the stopped watcher ran no pass";
    // The timer's pass still serves the socket.
    RunPass();
    EXPECT_EQ(waiting.socket.events.received.back(), 4);
}

TEST(ClsSocketWatcherTest, OneWatcherAtATime)
{
    TestPollLoop loop;
    ClsSocketWatcher first;
    ClsSocketWatcher second;
    ASSERT_TRUE(first.Start(loop));
    EXPECT_FALSE(second.Start(loop));
    first.Stop();
    EXPECT_TRUE(second.Start(loop)) << "a stopped watcher leaves the place free";
}

TEST(ClsSocketWatcherTest, DescriptorZeroIsWatched)
{
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    {
        TestPollLoop loop;
        ClsSocketWatcher watcher;
        AcceptingListener listener;
        listener.SetBindAddress("::1");
        ASSERT_TRUE(listener.Open(false, true, true, false));
        ASSERT_TRUE(listener.Listen(0, false, true));
        EXPECT_EQ(listener.Handle(), 0);
        ASSERT_TRUE(watcher.Start(loop));
        int client = RawConnect(AF_INET6, listener.LocalPort());
        ASSERT_GE(client, 0);
        EXPECT_TRUE(loop.RunUntil([&] { return !listener.accepted.empty(); }));
        close(client);
    }
    dup2(savedStdin, 0);
    close(savedStdin);
}
