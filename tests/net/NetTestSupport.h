#pragma once
// Shared pieces of the networking tests: a settable clock, a loop that drives the
// socket poll pass until a condition holds, raw loopback peers and sockets that
// record their events.

#include "foundation/TickCount.h"
#include "net/ClsSocket.h"
#include "net/ClsSocketData.h"

#include <cstdint>
#include <functional>
#include <string>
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

#include "net/ClsSocketWatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// Stands in for the core loop: the readiness thread queues its poll requests here and
// the test thread handles them. Nothing else runs the poll pass.
class TestPollLoop : public ClsSocketPollOwner {
public:
    bool PostSocketPoll(ClsSocketWatcher& watcher) override;
    // Handles queued requests until the condition holds; false after realMs.
    bool RunUntil(const std::function<bool()>& condition, int realMs = 10000);
    // Waits until a request is queued, without handling it.
    bool WaitForPost(int realMs = 10000);
    int Posts();
    ClsSocketWatcher* TakeQueued();

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<ClsSocketWatcher*> m_queue;
    int m_posts = 0;
};
