/*
 * Helpers for the networking tests. FakeClock installs a shared millisecond counter as the tick
 * source. PumpSockets drives the watcher's poll pass and sleeps in poll on the sockets of the
 * global socket list that wait to read or write. The Raw* functions are blocking POSIX loopback
 * peers. The recording sockets log each callback result, then call the test's optional reaction.
 * TestCore posts work to a ClsMessageLoop and counts handled messages, so that WaitFor can block
 * until the core thread has made progress.
 */
#include "NetTestSupport.h"

#include "net/ClsSocketWatcher.h"
#include "net/SocketList.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// One counter for every FakeClock; Read is static so it can be handed over as a plain function.
uint64_t FakeClock::s_now = 0;

FakeClock::FakeClock()
{
    // Each new FakeClock resets the shared time, so two alive at once disturb each other.
    s_now = 5000000;
    SetTickCountSource(Read);
}

FakeClock::~FakeClock()
{
    SetTickCountSource(nullptr);
}

void RunPass()
{
    ClsSocketWatcher::RunPollPass();
}

// The condition is checked after each pass and before the deadline, so one that already holds
// returns true after a single pass even with realMs 0.
bool PumpSockets(const std::function<bool()>& condition, int realMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        ClsSocketWatcher::RunPollPass();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Only sockets with a pending read or write step are watched; the 20 ms cap still gives
        // idle sockets and timers a pass, and an empty set makes poll a plain 20 ms sleep. The
        // poll result is ignored because the next pass does the I/O.
        std::vector<pollfd> sets;
        for (SocketListEntry* entry = TheSocketList().head; entry; entry = entry->next) {
            ClsSocket* socket = entry->socket;
            if (!socket || !socket->HasHandle())
                continue;
            short events = static_cast<short>((socket->HasWriteStep() ? POLLOUT : 0) | (socket->HasReadStep() ? POLLIN : 0));
            if (events)
                sets.push_back({socket->Handle(), events, 0});
        }
        poll(sets.data(), sets.size(), 20);
    }
}

namespace {

socklen_t LoopbackAddress(int family, uint16_t port, sockaddr_storage& address)
{
    memset(&address, 0, sizeof address);
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port);
    return sizeof *v4;
}

} // namespace

// A port of 0 lets the kernel choose, and getsockname writes the chosen port back. IPV6_V6ONLY
// keeps an IPv6 listener from also taking IPv4, and listen is skipped for datagram sockets.
int RawListen(int family, int type, uint16_t& port, int backlog)
{
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(family, port, address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || (type == SOCK_STREAM && listen(fd, backlog) != 0)) {
        close(fd);
        return -1;
    }
    length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

int RawConnect(int family, uint16_t port)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(family, port, address);
    // A failed socket call falls through and returns its negative fd.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RawAccept(int listener)
{
    pollfd wait{listener, POLLIN, 0};
    // Gives up after 10 s with -1 instead of blocking in accept.
    if (poll(&wait, 1, 10000) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int PendingBytes(int fd)
{
    int pending = 0;
    // A failed ioctl leaves pending at 0.
    ioctl(fd, FIONREAD, &pending);
    return pending;
}

Watchdog::Watchdog(std::function<void()> action, int graceMs)
    : m_thread([this, action = std::move(action), graceMs] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_done.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return m_stop; }))
              action();
      })
{
}

Watchdog::~Watchdog()
{
    {
        // m_stop is set under the lock before notifying, so a thread that has not yet begun
        // waiting still sees it through the predicate and no wake-up is lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_done.notify_one();
    m_thread.join();
}

void RawAbort(int fd)
{
    // Linger on with a zero time makes close send a reset.
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

void RecordingSocket::OnConnected(int32_t result)
{
    // The result is recorded before the reaction runs, so the reaction already sees its own event.
    events.connected.push_back(result);
    if (onConnected)
        onConnected(result);
}

void RecordingSocket::OnTlsStarted(int32_t result)
{
    events.tlsStarted.push_back(result);
}

void RecordingSocket::OnReadable(bool)
{
    ++events.readable;
    if (onReadable)
        onReadable();
}

void RecordingSocket::OnSent(int32_t result)
{
    events.sent.push_back(result);
    if (onSent)
        onSent(result);
}

void RecordingSocket::OnReceived(int32_t result)
{
    events.received.push_back(result);
    if (onReceived)
        onReceived(result);
}

void RecordingSocket::OnClosed(int32_t result)
{
    events.closed.push_back(result);
    if (onClosed)
        onClosed(result);
}

void RecordingDataSocket::OnClosed(int32_t result)
{
    closed.push_back(result);
    ClsSocketData::OnClosed(result);
}

void RecordingDataSocket::OnDataSent(bool success, int64_t length, const void* data)
{
    // A null pointer is recorded as an empty string whatever the length.
    sent.push_back({success, std::string(static_cast<const char*>(data ? data : ""), data ? length : 0)});
}

void RecordingDataSocket::OnDataReceived(bool success, int64_t length, void* buffer)
{
    received.push_back({success, std::string(static_cast<const char*>(buffer ? buffer : ""), buffer ? length : 0)});
    // The bytes are copied first, so the buffer may be freed before the reaction runs.
    if (freeReceived)
        free(buffer);
    if (onDataReceived)
        onDataReceived();
}

AcceptingListener::~AcceptingListener()
{
    for (ClsSocket* socket : accepted)
        delete socket;
}

void AcceptingListener::OnReadable(bool timedOut)
{
    RecordingSocket::OnReadable(timedOut);
    // Each readable event on the listener is taken as one pending connection. The socket is stored
    // before Accept, so the destructor deletes it whatever Accept does.
    ClsSocket* socket = factory ? factory() : new EchoSocket;
    accepted.push_back(socket);
    Accept(*socket);
}

EchoSocket::EchoSocket()
{
    // The echo chain: a connect result of 0 starts a receive, a positive receive of n bytes sends
    // those n bytes from the same buffer, and a positive send starts the next receive. Any zero or
    // negative result ends the chain. The buffer is reused only after the send of its bytes has
    // finished.
    onConnected = [this](int32_t result) {
        if (result == 0)
            Receive(buffer, sizeof buffer, 0);
    };
    onReceived = [this](int32_t result) {
        if (result > 0) {
            Send(buffer, result, 0);
        }
    };
    onSent = [this](int32_t result) {
        if (result > 0)
            Receive(buffer, sizeof buffer, 0);
    };
}

TestCore::TestCore()
{
    m_loop.SetThreadName("test core");
    m_loop.Start(0);
}

TestCore::~TestCore()
{
    m_loop.Stop();
}

bool TestCore::CoreTarget::HandleMessage(uint32_t messageId, void* data)
{
    bool result = true;
    // Message 0 is a poll pass and counts in passes; any other id treats data as a std::function
    // to call. Either way m_messages grows and waiters are woken, which is what WaitFor watches.
    if (messageId == 0) {
        ++passes;
        result = ClsSocketWatcher::RunPollPass();
    } else {
        (*static_cast<const std::function<void()>*>(data))();
    }
    std::lock_guard<std::mutex> lock(m_core.m_mutex);
    ++m_core.m_messages;
    m_core.m_handled.notify_all();
    return result;
}

void TestCore::Run(const std::function<void()>& code)
{
    // The address of a caller's function is passed, which relies on Send returning only after the
    // message is handled; the const_cast only fits the void* parameter.
    m_loop.Send(&m_application, 1, const_cast<std::function<void()>*>(&code));
}

bool TestCore::WaitFor(const std::function<bool()>& condition, int realMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            seen = m_messages;
        }
        bool holds = false;
        // Example: with seen at 7, this check itself makes the count 8, so the wait below needs 9,
        // meaning some other message ran before the condition is checked again.
        Run([&] { holds = condition(); });
        if (holds)
            return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The check itself was one message: wait for another.
        if (!m_handled.wait_until(lock, deadline, [&] { return m_messages > seen + 1; }))
            return false;
    }
}
