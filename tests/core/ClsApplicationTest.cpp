#include "core/ClsApplication.h"

#include "foundation/ThreadTestSupport.h"
#include "foundation/TickCount.h"
#include "net/ClsSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Runs a function on the core thread and waits for it.
class CoreCall : public ClsMessageTarget {
public:
    bool HandleMessage(uint32_t, void* data) override
    {
        (*static_cast<std::function<void()>*>(data))();
        return true;
    }
    static void Run(ClsMessageLoop& loop, std::function<void()> work)
    {
        CoreCall call;
        loop.Send(&call, 0, &work);
    }
};

// A loopback UDP socket waiting to receive; notes when its datagram arrived.
class WaitingSocket : public ClsSocket {
public:
    void OnConnected(int32_t) override {}
    void OnTlsStarted(int32_t) override {}
    void OnReadable(bool) override {}
    void OnSent(int32_t) override {}
    void OnClosed(int32_t) override {}
    void OnReceived(int32_t result) override
    {
        if (result == -1)
            return; // the receive waits for readiness; the result follows
        std::lock_guard<std::mutex> lock(mutex);
        received = result;
        servedAt = TickCount();
        changed.notify_all();
    }

    bool WaitServed()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(3), [this] { return servedAt != 0; });
    }

    char buffer[16] = {};
    std::mutex mutex;
    std::condition_variable changed;
    int32_t received = 0;
    uint64_t servedAt = 0;
};

// Opens the socket on the core thread and arms its receive.
std::unique_ptr<WaitingSocket> OpenWaitingSocket(ClsApplication& application, uint16_t& port)
{
    auto socket = std::make_unique<WaitingSocket>();
    CoreCall::Run(application.CoreLoop(), [&] {
        socket->SetBindAddress("127.0.0.1");
        if (socket->Open(false, true, false, false) && socket->Listen(0, false, false)) {
            port = socket->LocalPort();
            socket->Receive(socket->buffer, sizeof socket->buffer, 0);
        }
    });
    EXPECT_NE(port, 0);
    EXPECT_TRUE(socket->HasReadStep());
    return socket;
}

void SendDatagram(uint16_t port)
{
    int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 4);
    close(sender);
}

// Sends the waiting socket one datagram from outside; returns how long the poll took
// to serve it.
uint64_t ServeDelay(ClsApplication& application)
{
    uint16_t port = 0;
    auto socket = OpenWaitingSocket(application, port);
    const uint64_t sentAt = TickCount();
    SendDatagram(port);
    const bool served = socket->WaitServed();
    EXPECT_TRUE(served);
    EXPECT_EQ(socket->received, 4);
    const uint64_t delay = served ? socket->servedAt - sentAt : UINT64_MAX;
    CoreCall::Run(application.CoreLoop(), [&] { socket.reset(); });
    return delay;
}

// A watcher that another owner runs, posting to a loop that never handles anything:
// with it registered, the application starts no watcher of its own.
class SilentOwner : public ClsMessageTarget {
public:
    bool HandleMessage(uint32_t, void*) override { return true; }
    ClsMessageLoop idleLoop; // never started
};

class ApplicationTest : public ::testing::Test {
protected:
    void StartApplication()
    {
        application.CoreLoop().Start(0);
        application.CoreLoop().Send(&application, kApplicationStart, nullptr);
    }
    void TearDown() override
    {
        application.CoreLoop().Send(&application, kApplicationStop, nullptr);
        application.CoreLoop().Stop();
    }

    ClsApplication application;
};

} // namespace

TEST_F(ApplicationTest, TheReadinessThreadServesAReadableSocketAtOnce)
{
    StartApplication();
    ASSERT_NE(ClsSocketWatcher::Running(), nullptr);
    // Several rounds: each must beat the 50 ms bound, far below the timer's 500 ms.
    for (int round = 0; round < 5; ++round)
        EXPECT_LT(ServeDelay(application), 50u) << "round " << round;
}

TEST_F(ApplicationTest, ThePollTimerAloneServesWithin500Ms)
{
    // The timer waits on the test clock, so "within 500 ms" is exact: not at 499, at 500.
    TestClock clock(1000000);
    SilentOwner owner;
    ClsSocketWatcher other;
    ASSERT_TRUE(other.Start(owner.idleLoop, owner));
    StartApplication();
    EXPECT_EQ(ClsSocketWatcher::Running(), &other);

    uint16_t port = 0;
    auto socket = OpenWaitingSocket(application, port);
    SendDatagram(port);
    clock.Advance(499);
    clock.Settle();
    CoreCall::Run(application.CoreLoop(), [] {}); // whatever was queued has run
    {
        std::lock_guard<std::mutex> lock(socket->mutex);
        EXPECT_EQ(socket->servedAt, 0u);
    }
    clock.Advance(1);
    clock.Settle();
    EXPECT_TRUE(socket->WaitServed());
    EXPECT_EQ(socket->received, 4);
    EXPECT_EQ(socket->servedAt, 1000500u);
    CoreCall::Run(application.CoreLoop(), [&] { socket.reset(); });
    other.Stop();
}

TEST_F(ApplicationTest, UnknownMessagesAreRefused)
{
    StartApplication();
    bool handled = true;
    CoreCall::Run(application.CoreLoop(), [&] { handled = application.HandleMessage(5, nullptr); });
    EXPECT_FALSE(handled);
    EXPECT_EQ(ClsApplication::Instance(), &application);
}
