/*
 * Checks the socket class end to end on loopback: TCP and UDP echo, connect failures and
 * IPv6-to-IPv4 fallback, time limits, graceful close, blocking mode, accept, and the address text
 * helpers. Each outcome is read from the value vectors that RecordingSocket keeps per event, where
 * 0 is success, -2 a time-out and a negative errno a system error. Non-blocking sockets progress
 * only when the test pumps them with PumpSockets or RunPass. With a FakeClock in scope, a time
 * limit is passed by advancing the clock, so boundaries are checked to the millisecond. Blocking
 * sockets finish inside their own calls.
 */
#include "NetTestSupport.h"

#include "net/ClsSocket.h"
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected pair: our client socket and the raw peer the test accepted.
struct ConnectedPair {
    // The socket under test. Make opens it with the same argument order the other tests use: TLS
    // flag, non-blocking flag, stream flag, dual-stack flag.
    RecordingSocket client;
    // Raw descriptors, -1 while not open. The destructor closes only values of 0 or more, so a
    // test that closes one itself sets it back to -1.
    int peer = -1;
    int listener = -1;

    // Returns true only when the client's first connected event is 0 and the peer side has been
    // accepted. RawListen gets port 0 and writes the chosen port back into it.
    bool Make(bool nonBlocking = true)
    {
        uint16_t port = 0;
        listener = RawListen(AF_INET, SOCK_STREAM, port);
        if (listener < 0 || !client.Open(false, nonBlocking, true, false))
            return false;
        client.Connect("127.0.0.1", port, 10000);
        // A non-blocking connect reports through an event, so the pump runs until one arrives. A
        // blocking connect has already recorded its event inside Connect, so the predicate holds
        // at once.
        if (!PumpSockets([&] { return !client.events.connected.empty(); }))
            return false;
        // The loopback connection already waits in the listener's backlog, so accepting after the
        // event does not block.
        peer = RawAccept(listener);
        return peer >= 0 && client.events.connected[0] == 0;
    }
    ~ConnectedPair()
    {
        if (peer >= 0)
            close(peer);
        if (listener >= 0)
            close(listener);
    }
};

} // namespace

// Runs three cases: IPv4, IPv6, and a host name that must be resolved to reach a listener bound to
// 127.0.0.1. In each case the listener echoes through its accepted socket and both ends then close
// cleanly.
TEST(ClsSocketTest, TcpEchoThroughOwnListener)
{
    struct Case {
        const char* bind;
        const char* host;
        bool dualStack;
    };
    const Case cases[] = {{"127.0.0.1", "127.0.0.1", false}, {"::1", "::1", false}, {"127.0.0.1", "localhost", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        AcceptingListener listener;
        listener.SetBindAddress(c.bind);
        ASSERT_TRUE(listener.Open(false, true, true, c.dualStack));
        // Port 0 lets the system choose the port, and LocalPort reads it back for the client.
        ASSERT_TRUE(listener.Listen(0, false, true));
        // The listener's PeerAddress is expected to give back the address it was bound to.
        EXPECT_EQ(listener.PeerAddress(), c.bind);

        RecordingSocket client;
        ASSERT_TRUE(client.Open(false, true, true, false));
        EXPECT_TRUE(client.Connect(c.host, listener.LocalPort(), 10000));
        ASSERT_TRUE(PumpSockets([&] { return !client.events.connected.empty(); }));
        ASSERT_EQ(client.events.connected[0], 0);
        EXPECT_TRUE(client.IsConnected());
        EXPECT_EQ(client.RemotePort(), listener.LocalPort());

        const char message[] = "hello, echo";
        char reply[64] = {};
        // sizeof includes the terminating NUL, 11 characters plus 1 giving 12 bytes, so the echoed
        // reply is itself a C string for EXPECT_STREQ.
        client.Send(message, sizeof message, 5000);
        // The pump waits for a positive count because a send that has to wait is first recorded as
        // -1.
        ASSERT_TRUE(PumpSockets([&] { return !client.events.sent.empty() && client.events.sent.back() > 0; }));
        EXPECT_EQ(client.events.sent.back(), static_cast<int32_t>(sizeof message));
        client.Receive(reply, sizeof reply, 5000);
        ASSERT_TRUE(PumpSockets([&] { return !client.events.received.empty() && client.events.received.back() > 0; }));
        EXPECT_EQ(client.events.received.back(), static_cast<int32_t>(sizeof message));
        EXPECT_STREQ(reply, message);
        ASSERT_EQ(listener.accepted.size(), 1u);
        // The cast relies on the listener's accepted sockets being EchoSocket objects.
        auto* server = static_cast<EchoSocket*>(listener.accepted[0]);
        EXPECT_EQ(server->PeerPort(), client.LocalPort());

        // The client ends the stream; the server answers the end and both close cleanly.
        client.Shutdown(60000);
        // Both close events must arrive: the client's after its shutdown, and the server's after
        // it answers the end of the stream.
        ASSERT_TRUE(PumpSockets([&] { return !client.events.closed.empty() && !server->events.closed.empty(); }));
        EXPECT_EQ(client.events.closed, std::vector<int32_t>{0});
        EXPECT_EQ(server->events.closed, std::vector<int32_t>{0});
        EXPECT_FALSE(client.HasHandle());
        // A plain stream's end is reported by OnClosed, never as a 0-byte receive.
        for (int32_t r : server->events.received)
            EXPECT_NE(r, 0);
    }
}

// Datagram echo over four combinations of address family and dual-stack mode. The last two show
// that IPv4-mapped addresses are reported as plain IPv4 text.
TEST(ClsSocketTest, UdpEchoAndDualStack)
{
    struct Case {
        const char* serverBind;
        const char* target;
        bool clientDualStack;
        const char* expectedPeer;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", false, "127.0.0.1"},
        {"::1", "::1", true, "::1"},
        // A dual-stack client reaches an IPv4 server through the IPv4-mapped address.
        {"127.0.0.1", "127.0.0.1", true, "127.0.0.1"},
        // A dual-stack server bound to the mapped loopback address serves IPv4 clients.
        {"::ffff:127.0.0.1", "127.0.0.1", false, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverBind) + " <- " + c.target);
        RecordingSocket server;
        server.SetBindAddress(c.serverBind);
        // The third argument false opens a datagram socket. The server is always dual-stack, so it
        // can bind either an IPv6 or a mapped address.
        ASSERT_TRUE(server.Open(false, true, false, true));
        // For a datagram socket, Listen with stream false only binds, so LocalPort has a value
        // afterwards.
        ASSERT_TRUE(server.Listen(0, false, false));
        uint16_t port = server.LocalPort();
        ASSERT_NE(port, 0);

        RecordingSocket client;
        ASSERT_TRUE(client.Open(false, true, false, c.clientDualStack));
        // A dual-stack client is an IPv6 socket before it has sent anything, even when it later
        // sends to an IPv4 target.
        EXPECT_EQ(client.Family(), c.clientDualStack ? AF_INET6 : AF_INET);

        char serverBuffer[64] = {};
        char clientBuffer[64] = {};
        // The echo replies to whoever sent the datagram, using the address and port that the
        // receive stored as the peer.
        server.onReceived = [&](int32_t n) {
            if (n > 0)
                server.SendTo(serverBuffer, n, server.PeerAddress(), server.PeerPort());
        };
        // A limit of 0 means the receive waits with no time limit.
        server.Receive(serverBuffer, sizeof serverBuffer, 0);
        // A datagram send completes inside the call, so the sent event of 4 is already there at
        // the next line.
        ASSERT_TRUE(client.SendTo("ping", 4, c.target, port));
        EXPECT_EQ(client.events.sent, std::vector<int32_t>{4});
        client.Receive(clientBuffer, sizeof clientBuffer, 0);
        ASSERT_TRUE(PumpSockets([&] { return !client.events.received.empty() && client.events.received.back() > 0; }));
        EXPECT_EQ(std::string(clientBuffer, 4), "ping");
        EXPECT_EQ(server.PeerAddress(), c.expectedPeer);
        EXPECT_EQ(server.PeerPort(), client.LocalPort());
        EXPECT_EQ(client.PeerPort(), port);
    }
}

// Both limits end strictly after their value: at exactly 1000 ms nothing happens, and at 1001 ms
// the step reports -2.
TEST(ClsSocketTest, SendAndReceiveTimeOutsGiveMinusTwo)
{
    // The FakeClock is created before the pair, so the sockets' deadlines are measured against it.
    FakeClock clock;
    ConnectedPair pair;
    ASSERT_TRUE(pair.Make());

    // Receive: the peer stays silent.
    char buffer[16];
    // Receive returns true when the step is under way. The -1 recorded at once marks it as
    // waiting.
    EXPECT_TRUE(pair.client.Receive(buffer, sizeof buffer, 1000));
    EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-1});
    clock.Advance(1000);
    RunPass();
    EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-1}) << "not yet past the limit";
    clock.Advance(1);
    RunPass();
    EXPECT_EQ(pair.client.events.received, (std::vector<int32_t>{-1, -2}));
    EXPECT_TRUE(pair.client.HasHandle()) << "a failed receive leaves the connection open";

    // Send: the peer stops reading, so the buffers fill until the send must wait.
    std::vector<char> block(1 << 20, 'x');
    pair.client.onSent = [&](int32_t n) {
        if (n > 0)
            pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 1000);
    };
    pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 1000);
    ASSERT_FALSE(pair.client.events.sent.empty());
    EXPECT_EQ(pair.client.events.sent.back(), -1);
    clock.Advance(1001);
    RunPass();
    EXPECT_EQ(pair.client.events.sent.back(), -2);
}

// Checks connect failures that are reported through an event and close the handle, and refusals
// that return false without any event.
TEST(ClsSocketTest, ConnectFailures)
{
    uint16_t port = 0;
    // The port is taken from a listener that is then closed, so a connect to it on loopback is
    // refused with ECONNREFUSED.
    int unused = RawListen(AF_INET, SOCK_STREAM, port);
    close(unused); // nothing listens on this port now

    struct Case {
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        {"127.0.0.1", -ECONNREFUSED},
        {"", -1}, // nothing to resolve: no attempt produced an error code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        RecordingSocket socket;
        ASSERT_TRUE(socket.Open(false, true, true, false));
        // An empty host resolves to nothing, so no attempt is made and the event carries -1
        // instead of an errno.
        socket.Connect(c.host, port, 5000);
        ASSERT_TRUE(PumpSockets([&] { return !socket.events.connected.empty(); }));
        EXPECT_EQ(socket.events.connected, std::vector<int32_t>{c.expected});
        EXPECT_FALSE(socket.HasHandle());
    }

    // Refusals without an event.
    RecordingSocket closed;
    // A socket never opened, a datagram socket and a port of 0 are each refused before any
    // attempt, which is why the line below finds no events at all.
    EXPECT_FALSE(closed.Connect("127.0.0.1", port, 0)) << "no handle";
    RecordingSocket datagram;
    ASSERT_TRUE(datagram.Open(false, true, false, false));
    EXPECT_FALSE(datagram.Connect("127.0.0.1", port, 0));
    RecordingSocket noPort;
    ASSERT_TRUE(noPort.Open(false, true, true, false));
    EXPECT_FALSE(noPort.Connect("127.0.0.1", 0, 0));
    EXPECT_TRUE(closed.events.connected.empty() && datagram.events.connected.empty() && noPort.events.connected.empty());
}

namespace {

bool LocalhostBothFamilies(const char* host, uint16_t port, ClsList<SocketAddress>& addresses)
{
    if (strcmp(host, "localhost") != 0)
        return false;
    for (const char* text : {"::1", "127.0.0.1"}) {
        SocketAddress address;
        if (!ResolveSocketAddress(text, port, address.storage))
            return false;
        address.length = address.Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        addresses.Append(address);
    }
    return true;
}

// A non-blocking connect that completes makes the socket writable. poll returns 1 only when that
// happens within ms; a time-out gives 0 and an error gives -1, and both count as not completed.
bool CompletesWithin(int fd, int ms)
{
    pollfd wait{fd, POLLOUT, 0};
    return poll(&wait, 1, ms) == 1;
}

} // namespace

TEST(ClsSocketTest, LocalhostFallsBackToIpv4WhenIpv6DoesNotAnswer)
{
    // An IPv6 listener whose accept queue is full drops new connection requests, so a
    // connect to it stays unanswered. The IPv4 listener on the same port answers.
    uint16_t port = 0;
    int silent = -1;
    int answering = -1;
    // The IPv4 listener must get the same port number that the IPv6 one was given. If that port is
    // already taken for IPv4, the IPv6 listener is closed and a new port is tried, up to 20 times.
    for (int attempt = 0; attempt < 20 && answering < 0; ++attempt) {
        if (silent >= 0)
            close(silent);
        port = 0;
        silent = RawListen(AF_INET6, SOCK_STREAM, port, 0);
        ASSERT_GE(silent, 0);
        answering = RawListen(AF_INET, SOCK_STREAM, port);
    }
    ASSERT_GE(answering, 0);
    std::vector<int> fillers;
    // Connects to ::1 until one connect does not complete within 200 ms, which means the
    // listener's queue is full. The ignored connect result is expected to be EINPROGRESS on these
    // non-blocking sockets. The last filler stays pending, and more than 64 fillers fails the
    // test.
    for (;;) {
        int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_storage address;
        ASSERT_TRUE(ResolveSocketAddress("::1", port, address));
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in6));
        fillers.push_back(fd);
        if (!CompletesWithin(fd, 200))
            break;
        ASSERT_LT(fillers.size(), 64u);
    }

    FakeClock clock;
    SetHostResolver(LocalhostBothFamilies);
    RecordingSocket client;
    ASSERT_TRUE(client.Open(false, true, true, false));
    // Connect returns true while the first attempt, to ::1, is still under way.
    EXPECT_TRUE(client.Connect("localhost", port, 10000));
    EXPECT_EQ(client.RemoteAddress(), "::1");
    RunPass();
    EXPECT_TRUE(client.events.connected.empty());
    clock.Advance(1500);
    RunPass();
    EXPECT_TRUE(client.events.connected.empty()) << "the first attempt has 1500 ms";
    clock.Advance(1);
    ASSERT_TRUE(PumpSockets([&] { return !client.events.connected.empty(); }));
    // Puts back the default resolver so later tests look up names normally.
    SetHostResolver(nullptr);
    EXPECT_EQ(client.events.connected, std::vector<int32_t>{0});
    EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(client.Family(), AF_INET);
    int accepted = RawAccept(answering);
    EXPECT_GE(accepted, 0);

    close(accepted);
    for (int fd : fillers)
        close(fd);
    close(silent);
    close(answering);
}

// With descriptor 0 closed, the next socket takes 0 as the lowest free descriptor. The test shows
// that 0 is handled as a valid handle: the listener still gets readiness, accepts and echoes.
TEST(ClsSocketTest, SocketOnDescriptorZeroWorksWithStdinClosed)
{
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    {
        // A listener on descriptor 0 is served like any other: readiness, accept, echo.
        AcceptingListener listener;
        listener.SetBindAddress("::1");
        ASSERT_TRUE(listener.Open(false, true, true, false));
        ASSERT_TRUE(listener.Listen(0, false, true));
        EXPECT_EQ(listener.Handle(), 0);
        int client = RawConnect(AF_INET6, listener.LocalPort());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(PumpSockets([&] { return !listener.accepted.empty(); }));
        ASSERT_EQ(write(client, "zero", 4), 4);
        char reply[8] = {};
        // poll with a zero timeout inside the pump's predicate keeps the sockets served while the
        // test waits for the echo.
        pollfd wait{client, POLLIN, 0};
        ASSERT_TRUE(PumpSockets([&] { return poll(&wait, 1, 0) == 1; }));
        EXPECT_EQ(read(client, reply, sizeof reply), 4);
        EXPECT_STREQ(reply, "zero");
        close(client);
    }
    // Restores the original standard input on descriptor 0.
    dup2(savedStdin, 0);
    close(savedStdin);
}

// A graceful close ends with 0 when the peer closes too, or with -2 once its 60000 ms limit is
// passed. In both cases the handle is released and no receive is reported.
TEST(ClsSocketTest, GracefulShutdownEndsWithinItsLimit)
{
    struct Case {
        const char* name;
        bool peerCloses;
        int32_t expected;
    };
    const Case cases[] = {{"peer answers the end", true, 0}, {"peer never answers", false, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ConnectedPair pair;
        ASSERT_TRUE(pair.Make());
        // Bytes still in flight from the peer are read and dropped during the close.
        ASSERT_EQ(write(pair.peer, "late", 4), 4);
        pair.client.Shutdown(60000);
        EXPECT_FALSE(pair.client.IsConnected());
        char byte;
        pollfd wait{pair.peer, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 5000), 1);
        // A read of 0 shows that the client sent its end of stream before the close finished.
        EXPECT_EQ(read(pair.peer, &byte, 1), 0) << "the peer sees the end of the stream";
        if (c.peerCloses) {
            close(pair.peer);
            pair.peer = -1;
            ASSERT_TRUE(PumpSockets([&] { return !pair.client.events.closed.empty(); }));
        } else {
            // One pass with no clock movement must not end the close early.
            RunPass();
            EXPECT_TRUE(pair.client.events.closed.empty());
            // 60001 ms is 1 ms past the limit, so the close ends with -2.
            clock.Advance(60001);
            RunPass();
        }
        EXPECT_EQ(pair.client.events.closed, std::vector<int32_t>{c.expected});
        EXPECT_FALSE(pair.client.HasHandle());
        EXPECT_TRUE(pair.client.events.received.empty());
    }
}

// When the peer ends the stream during a waiting receive, the socket closes with 0 and the receive
// keeps only its -1 entry; no 0-byte receive is added.
TEST(ClsSocketTest, PeerEndOfStreamClosesWithoutZeroReceive)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Make());
    char buffer[16];
    pair.client.Receive(buffer, sizeof buffer, 5000);
    close(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(PumpSockets([&] { return !pair.client.events.closed.empty(); }));
    EXPECT_EQ(pair.client.events.closed, std::vector<int32_t>{0});
    EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-1});
}

TEST(ClsSocketTest, AbortedPeerFailsTheReceive)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Make());
    char buffer[16];
    pair.client.Receive(buffer, sizeof buffer, 5000);
    // RawAbort resets the connection. The waiting receive then fails with -ECONNRESET, but the
    // socket keeps its handle.
    RawAbort(pair.peer);
    pair.peer = -1;
    // The predicate compares with -1 because the waiting receive recorded -1 as its first entry.
    ASSERT_TRUE(PumpSockets([&] { return pair.client.events.received.back() != -1; }));
    EXPECT_EQ(pair.client.events.received.back(), -ECONNRESET);
    EXPECT_TRUE(pair.client.HasHandle());
}

// With the non-blocking flag false, the descriptor has no O_NONBLOCK and each step records its
// result before returning, with no -1 entry for waiting.
TEST(ClsSocketTest, BlockingSocketWaitsInsideItsCalls)
{
    uint16_t port = 0;
    int listener = RawListen(AF_INET, SOCK_STREAM, port);
    RecordingSocket client;
    ASSERT_TRUE(client.Open(false, false, true, false));
    EXPECT_TRUE(client.Connect("127.0.0.1", port, 5000));
    EXPECT_EQ(client.events.connected, std::vector<int32_t>{0});
    EXPECT_FALSE(client.IsNonBlocking());
    EXPECT_EQ(fcntl(client.Handle(), F_GETFL) & O_NONBLOCK, 0);
    int peer = RawAccept(listener);
    ASSERT_EQ(write(peer, "abc", 3), 3);
    char buffer[8] = {};
    EXPECT_TRUE(client.Receive(buffer, sizeof buffer, 0));
    EXPECT_EQ(client.events.received, std::vector<int32_t>{3});
    close(peer);
    close(listener);
}

namespace {

// Resolver hook that fails every name.
bool NothingResolves(const char*, uint16_t, ClsList<SocketAddress>&)
{
    return false;
}

// Whole milliseconds since the given time point, truncated.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

// In both modes, a name that does not resolve is reported once, through an event inside Connect,
// after the handle is already closed.
TEST(ClsSocketTest, NameThatDoesNotResolveIsReportedOnce)
{
    SetHostResolver(NothingResolves);
    for (bool nonBlocking : {true, false}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        RecordingSocket socket;
        ASSERT_TRUE(socket.Open(false, nonBlocking, true, false));
        bool closedAtEvent = false;
        // Records, at the moment the event fires, whether the handle has already been released.
        socket.onConnected = [&](int32_t) { closedAtEvent = !socket.HasHandle(); };
        // The event carries the failure; the result only says the connect is not under way.
        EXPECT_FALSE(socket.Connect("no-such-host.test", 80, 5000));
        EXPECT_EQ(socket.events.connected, std::vector<int32_t>{-1});
        EXPECT_TRUE(closedAtEvent) << "closed before the event";
        EXPECT_FALSE(socket.IsConnecting());
        // A pass afterwards must not report the failure again.
        RunPass();
        EXPECT_EQ(socket.events.connected, std::vector<int32_t>{-1}) << "no second report";
    }
    SetHostResolver(nullptr);
}

// Blocking receive, send and graceful close each end with -2 at their 200 ms limit, well under the
// 2000 ms bound. The watchdog's action shuts the handle down, which would end a call that ignored
// its limit.
TEST(ClsSocketTest, BlockingSocketHonoursItsTimeLimits)
{
    enum Kind { kReceive, kSend, kShutdown };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"receive", kReceive}, {"send", kSend}, {"graceful close", kShutdown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        ASSERT_TRUE(pair.Make(false));
        ASSERT_FALSE(pair.client.IsNonBlocking());
        int handle = pair.client.Handle();
        Watchdog watchdog([handle] { shutdown(handle, SHUT_RDWR); });
        auto start = std::chrono::steady_clock::now();
        char buffer[16];
        // 8 MiB is more than one send can hand to the socket buffers while the peer is not
        // reading, so a later send has to wait.
        std::vector<char> block(8 << 20, 'x');
        if (c.kind == kReceive) {
            // The peer stays silent.
            EXPECT_FALSE(pair.client.Receive(buffer, sizeof buffer, 200));
            EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-2});
            EXPECT_TRUE(pair.client.HasHandle()) << "a failed receive leaves the connection open";
        } else if (c.kind == kSend) {
            // The peer stops reading: the first send may move part of the block before the
            // buffers fill; the send after it gives up at its limit.
            pair.client.onSent = [&](int32_t n) {
                if (n > 0)
                    pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 200);
            };
            pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 200);
            ASSERT_FALSE(pair.client.events.sent.empty());
            EXPECT_EQ(pair.client.events.sent.back(), -2);
        } else {
            // The peer never ends its side of the stream.
            pair.client.Shutdown(200);
            EXPECT_EQ(pair.client.events.closed, std::vector<int32_t>{-2});
            EXPECT_FALSE(pair.client.HasHandle());
        }
        EXPECT_LT(ElapsedMs(start), 2000) << "ended by its own limit";
    }
}

// After a receive times out at 200 ms, a receive with limit 0 must still wait for data that
// arrives 500 ms later. So one step's limit is not left on the handle for the next step.
TEST(ClsSocketTest, BlockingSocketWithoutLimitStillWaits)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.Make(false));
    int handle = pair.client.Handle();
    Watchdog watchdog([handle] { shutdown(handle, SHUT_RDWR); });
    char buffer[8];
    EXPECT_FALSE(pair.client.Receive(buffer, sizeof buffer, 200));
    EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-2});
    // The limit of one step does not stay on the handle: a step without one waits for
    // data that comes later than that limit.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (void)!write(pair.peer, "late", 4);
    });
    EXPECT_TRUE(pair.client.Receive(buffer, sizeof buffer, 0));
    late.join();
    EXPECT_EQ(pair.client.events.received, (std::vector<int32_t>{-2, 4}));
}

// Accept refuses a target socket that is already open, and the pending connection stays queued for
// the next Accept.
TEST(ClsSocketTest, AcceptIntoOpenSocketIsRefusedAndTheConnectionStaysQueued)
{
    RecordingSocket listener;
    listener.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(listener.Open(false, true, true, false));
    ASSERT_TRUE(listener.Listen(0, false, true));
    int client = RawConnect(AF_INET, listener.LocalPort());
    ASSERT_GE(client, 0);
    // A readable listener means a connection is waiting to be accepted.
    ASSERT_TRUE(PumpSockets([&] { return listener.events.readable > 0; }));

    RecordingSocket busy;
    ASSERT_TRUE(busy.Open(false, true, true, false));
    EXPECT_FALSE(listener.Accept(busy));
    RecordingSocket fresh;
    EXPECT_TRUE(listener.Accept(fresh));
    EXPECT_EQ(fresh.events.connected, std::vector<int32_t>{0});
    // The accepted socket is non-blocking because the listener is.
    EXPECT_TRUE(fresh.IsNonBlocking()) << "takes the listener's mode";
    EXPECT_EQ(fresh.PeerAddress(), "127.0.0.1");
    EXPECT_TRUE(listener.HasReadStep()) << "a listener stays armed";
    close(client);
}

// The write and read steps time out in the same pass. The write continuation runs first and closes
// the socket, so the read never records -2 and its only entry stays -1.
TEST(ClsSocketTest, ContinuationClosingItsSocketEndsThePassForIt)
{
    FakeClock clock;
    ConnectedPair pair;
    ASSERT_TRUE(pair.Make());
    std::vector<char> block(1 << 20, 'x');
    pair.client.onSent = [&](int32_t n) {
        if (n > 0)
            pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 1000);
        if (n == -2)
            pair.client.Close();
    };
    pair.client.Send(block.data(), static_cast<int32_t>(block.size()), 1000);
    // The onSent chain keeps sending 1 MiB blocks until the buffers fill, which leaves a write
    // step waiting.
    ASSERT_TRUE(pair.client.HasWriteStep());
    // A receive waits on the same socket. Both time out in one pass, the write
    // continuation first; it closes the socket, so the read continuation never runs.
    char buffer[8];
    pair.client.Receive(buffer, sizeof buffer, 1000);
    ASSERT_TRUE(pair.client.HasReadStep());
    clock.Advance(1001);
    RunPass();
    EXPECT_EQ(pair.client.events.sent.back(), -2);
    EXPECT_EQ(pair.client.events.received, std::vector<int32_t>{-1});
    EXPECT_FALSE(pair.client.HasHandle());
}

// IPv4-mapped IPv6 addresses are shown as plain IPv4 text, a scope id is added after "%", and a
// family without an IP address gives empty text.
TEST(SocketAddressTest, TextOfAddresses)
{
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:192.0.2.1", &mapped.sin6_addr);
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&mapped)), "192.0.2.1");

    sockaddr_in6 scoped{};
    scoped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &scoped.sin6_addr);
    scoped.sin6_scope_id = 3;
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&scoped)), "fe80::1%3");

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&v4)), "127.0.0.1");

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(SocketAddressToText(reinterpret_cast<sockaddr*>(&local)), "");
}

TEST(SocketAddressTest, OnlyNumericAddressesResolve)
{
    struct Case {
        ClsString text;
        bool ok;
        const char* normalised;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"::1", true, "::1"},
        {"0:0:0:0:0:0:0:1", true, "::1"},
        {"::ffff:127.0.0.1", true, "127.0.0.1"},
        {"", false, ""},
        {"localhost", false, ""}, // names are never looked up here
        {"127.0.0.256", false, ""},
        {ClsString::FromBytes("127.0.0.1\0x", 11), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.Text());
        ClsString text;
        EXPECT_EQ(ResolveHostToText(c.text, text), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.normalised);
        }
    }
    sockaddr_storage address;
    // ResolveSocketAddress also stores the port, which SocketAddressPort reads back.
    ASSERT_TRUE(ResolveSocketAddress("::1", 8443, address));
    EXPECT_EQ(SocketAddressPort(reinterpret_cast<sockaddr*>(&address)), 8443);
}
