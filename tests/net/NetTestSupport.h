#pragma once
// Shared pieces of the networking tests: a settable clock, a loop that drives the
// socket poll pass until a condition holds, raw loopback peers and sockets that
// record their events.

#include "foundation/TickCount.h"
#include "net/ClsSocket.h"
#include "net/ClsSocketData.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The tick clock under test control; restores the system clock when it goes.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    void Advance(uint64_t ms) { s_now += ms; }
    static uint64_t Read() { return s_now; }

private:
    static uint64_t s_now;
};

// Runs the poll pass, waiting in poll for the waiting sockets in between, until the
// condition holds or realMs of real time have passed. Returns the condition.
bool PumpSockets(const std::function<bool()>& condition, int realMs = 10000);
// Runs one pass (for time-outs after the fake clock moved).
void RunPass();

// Raw loopback peers (test side, plain POSIX).
int RawListen(int family, int type, uint16_t& port, int backlog = 16);
int RawConnect(int family, uint16_t port);
int RawAccept(int listener);
// Bytes waiting to be read on a descriptor.
int PendingBytes(int fd);
// Closes with a reset instead of the normal end of stream.
void RawAbort(int fd);

// Ends a wait that ignores its time limit: unless it is destroyed first, it runs the
// action on its own thread after the grace period (for example shutting down the
// socket under a blocked call), so such a fault fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> action, int graceMs = 3000);
    ~Watchdog();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};

struct SocketEvents {
    std::vector<int32_t> connected, tlsStarted, sent, received, closed;
    int readable = 0;
};

// A socket that records every event and lets a test react to them.
class RecordingSocket : public ClsSocket {
public:
    SocketEvents events;
    std::function<void(int32_t)> onReceived, onSent, onConnected, onClosed;
    std::function<void()> onReadable;

    void OnConnected(int32_t result) override;
    void OnTlsStarted(int32_t result) override;
    void OnReadable(bool timedOut) override;
    void OnSent(int32_t result) override;
    void OnReceived(int32_t result) override;
    void OnClosed(int32_t result) override;
};

struct DataResult {
    bool success;
    std::string bytes;
};

// A buffered-transfer socket that records each finished transfer.
class RecordingDataSocket : public ClsSocketData {
public:
    std::vector<DataResult> sent, received;
    std::vector<int32_t> connected, closed;
    std::function<void()> onDataReceived;

    void OnConnected(int32_t result) override { connected.push_back(result); }
    void OnReadable(bool) override {}
    void OnClosed(int32_t result) override;
    void OnDataSent(bool success, int64_t length, const void* data) override;
    void OnDataReceived(bool success, int64_t length, void* buffer) override;
    // Whether the buffer of the last receive was allocated by the transfer.
    bool freeReceived = false;
};

// A listener that accepts every connection into a new socket made by the factory.
class AcceptingListener : public RecordingSocket {
public:
    std::function<ClsSocket*()> factory;
    std::vector<ClsSocket*> accepted;
    ~AcceptingListener() override;
    void OnReadable(bool timedOut) override;
};

// A socket that sends back everything it receives.
class EchoSocket : public RecordingSocket {
public:
    EchoSocket();
    char buffer[4096];
};

#include "foundation/ClsMessageLoop.h"
#include "foundation/ClsMessageTarget.h"
#include "net/ClsSocketWatcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// A core loop for tests: a running ClsMessageLoop whose application target runs the
// poll pass for message 0 (as the application does) and runs test code for message 1.
// Nothing else runs the pass: no timer. Sockets used with it are driven on its thread;
// declare them before the TestCore so that they go after the loop has stopped.
class TestCore {
public:
    TestCore();
    ~TestCore();

    ClsMessageLoop& Loop() { return m_loop; }
    ClsMessageTarget& Application() { return m_application; }
    // Runs code on the core thread and returns when it has run.
    void Run(const std::function<void()>& code);
    // Checks the condition on the core thread after each message until it holds.
    bool WaitFor(const std::function<bool()>& condition, int realMs = 10000);
    int Passes() const { return m_application.passes; }

private:
    class CoreTarget : public ClsMessageTarget {
    public:
        explicit CoreTarget(TestCore& core) : m_core(core) {}
        bool HandleMessage(uint32_t messageId, void* data) override;
        std::atomic<int> passes{0};

    private:
        TestCore& m_core;
    };

    ClsMessageLoop m_loop;
    CoreTarget m_application{*this};
    std::mutex m_mutex;
    std::condition_variable m_handled;
    uint64_t m_messages = 0;
};
