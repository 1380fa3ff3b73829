#pragma once
// Whole transfers over a socket: send a block of any length, receive an exact count,
// until a delimiter such as "\r\n\r\n", until the peer closes, or whatever arrives
// first. Each direction is a small state machine that issues socket steps in pieces
// below 2^31 bytes, each allowed 60000 ms without progress, and reports once at the
// end. Send and receive run independently. The HTTP connection and the SMTP client
// are built on it.
//
// Buffers given by the caller stay the caller's. Buffers that ReceiveAvailable,
// ReceiveUntil and ReceiveLine allocate (malloc) pass to the receiver of
// OnDataReceived, which frees them with free.

#include "net/ClsSocket.h"

#include <cstdint>

class ClsSocketData : public ClsSocket {
public:
    ClsSocketData() = default;
    ~ClsSocketData() override;

    // The end of a transfer: success, the bytes moved (a delimiter receive reports the
    // length before the delimiter) and the data or receive buffer.
    virtual void OnDataSent(bool success, int64_t length, const void* data) = 0;
    virtual void OnDataReceived(bool success, int64_t length, void* buffer) = 0;

    void OnTlsStarted(int32_t) override {}
    void OnSent(int32_t result) override;
    void OnReceived(int32_t result) override;
    // Ends the transfers in progress: a receive until the end (or of the first bytes)
    // succeeds on a clean close, everything else fails with the bytes moved so far.
    void OnClosed(int32_t result) override;

    // Each returns true when the transfer is under way or finished successfully at
    // once; false when refused or failed at once (a failure at once has been reported).
    bool SendData(const void* data, int64_t length);
    bool ReceiveExact(void* buffer, int64_t count);
    bool ReceiveAvailable();
    // The delimiter must stay valid until the receive finishes. Fails when the maximum
    // is reached without finding it.
    bool ReceiveUntil(const void* delimiter, int64_t delimiterLength, int64_t maximumLength);
    // ReceiveUntil with a maximum of 65536 bytes (or the delimiter's length if longer).
    bool ReceiveLine(const void* delimiter, int64_t delimiterLength);
    bool ReceiveSome(void* buffer, int64_t capacity);

    bool IsSending() const { return m_state[kSend] != kIdle; }
    bool IsReceiving() const { return m_state[kReceive] != kIdle; }
    // Closes at once and drops every transfer without an event.
    void CloseAndReset();

    // Bytes received after a delimiter, kept for the next receive.
    int64_t LeftOverLength() const { return m_leftOverLength; }

private:
    enum Direction { kSend = 0, kReceive = 1 };
    enum State { kIdle = 0, kIssue = 1, kWaiting = 2, kFinished = 3 };

    bool Start(Direction direction, char* buffer, int64_t total, bool owns);
    bool Run(Direction direction);
    void Issue(Direction direction);
    void Advance(Direction direction, int64_t moved);
    bool Grow(int64_t by);
    void FindDelimiter();
    void ResetTransfers(bool freeBuffers);

    int64_t m_total[2] = {0, 0};
    int64_t m_done[2] = {0, 0};
    char* m_buffer[2] = {nullptr, nullptr};
    bool m_owns[2] = {false, false};
    int32_t m_state[2] = {kIdle, kIdle};
    int64_t m_lastResult[2] = {0, 0};
    bool m_busy[2] = {false, false};
    bool m_success[2] = {true, true};
    bool m_untilEnd = false;
    bool m_some = false;
    int64_t m_maximumLength = -1;
    const char* m_delimiter = nullptr;
    int64_t m_delimiterLength = 0;
    char* m_leftOver = nullptr;
    int64_t m_leftOverLength = 0;
};
