/*
 * Drives whole transfers on top of the socket's single send and receive steps, with one state
 * machine per direction. Each entry point checks that its direction is idle, records the buffer,
 * the total and the receive mode, and calls Start, which sets kIssue and runs Run. Run loops
 * through Issue (start a step, or serve left-over bytes), a wait for the step's result, Advance
 * (count the bytes, search for the delimiter, grow the buffer) and finally the OnDataSent or
 * OnDataReceived callback. OnSent and OnReceived feed step results back into Run, while OnClosed
 * and ResetTransfers end every transfer at once. Bytes read past a delimiter are kept in
 * m_leftOver and served to the next receive before the socket is read.
 */
#include "net/ClsSocketData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Each socket step gets this many milliseconds to make progress.
constexpr uint32_t kPieceLimitMs = 60000;
// The first size, and the growth step, of the buffers allocated for until-end and delimiter
// receives.
constexpr int64_t kGrowStep = 65536;
// One step moves at most this many bytes, because the step length is cast to int32_t; larger
// transfers take several steps.
constexpr int64_t kMaxPiece = INT32_MAX;
// The longest line ReceiveLine holds, delimiter included.
constexpr int64_t kLineLimit = 65536;
// Marks a transfer ended by a close of the socket.
constexpr int64_t kClosedResult = -3;

} // namespace

// Owned receive buffers of unfinished transfers are freed here, and no callback runs.
ClsSocketData::~ClsSocketData()
{
    ResetTransfers(true);
}

// Every entry point comes through here. The result is Run's: true while the transfer waits or when
// it finished successfully, and false when it failed at once, which the callback has already
// reported. Called from inside a callback of the same direction, Run is busy and returns true at
// once, and the outer loop takes up the new transfer.
bool ClsSocketData::Start(Direction direction, char* buffer, int64_t total, bool owns)
{
    m_buffer[direction] = buffer;
    m_total[direction] = total;
    m_done[direction] = 0;
    m_owns[direction] = owns;
    m_success[direction] = true;
    m_lastResult[direction] = 0;
    m_state[direction] = kIssue;
    return Run(direction);
}

// The data is only read by the send steps, and owns is false, so the caller's buffer is never
// freed here. A length of 0 finishes at once with success, because Run finds done equal to total
// before it issues any step.
bool ClsSocketData::SendData(const void* data, int64_t length)
{
    if (m_state[kSend] != kIdle || length < 0 || (!data && length != 0))
        return false;
    return Start(kSend, static_cast<char*>(const_cast<void*>(data)), length, false);
}

// Fills exactly count bytes. A peer that ends the stream first fails the receive, because a zero
// result counts as success only for until-end or some receives.
bool ClsSocketData::ReceiveExact(void* buffer, int64_t count)
{
    if (m_state[kReceive] != kIdle || count < 0 || (!buffer && count != 0))
        return false;
    m_untilEnd = m_some = false;
    m_delimiter = nullptr;
    m_delimiterLength = 0;
    m_maximumLength = -1;
    return Start(kReceive, static_cast<char*>(buffer), count, false);
}

// Reads until the peer closes, into a malloc buffer that grows by 65536 bytes each time it fills.
// A zero result or a clean close ends it with success and the bytes read so far.
bool ClsSocketData::ReceiveAvailable()
{
    if (m_state[kReceive] != kIdle)
        return false;
    char* buffer = static_cast<char*>(malloc(kGrowStep));
    if (!buffer)
        return false;
    m_untilEnd = true;
    m_some = false;
    m_delimiter = nullptr;
    m_delimiterLength = 0;
    m_maximumLength = -1;
    return Start(kReceive, buffer, kGrowStep, true);
}

// The buffer starts at the smaller of the maximum and 65536, and grows only while the delimiter is
// missing and the maximum is not reached. The delimiter pointer is kept, not copied. Example: a
// maximum of 100000 starts at 65536, grows by 34464 to 100000, then fails if the delimiter is
// still missing.
bool ClsSocketData::ReceiveUntil(const void* delimiter, int64_t delimiterLength, int64_t maximumLength)
{
    if (m_state[kReceive] != kIdle || !delimiter || delimiterLength <= 0 || maximumLength < delimiterLength)
        return false;
    int64_t first = std::min(maximumLength, kGrowStep);
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(first)));
    if (!buffer)
        return false;
    m_untilEnd = m_some = false;
    m_delimiter = static_cast<const char*>(delimiter);
    m_delimiterLength = delimiterLength;
    m_maximumLength = maximumLength;
    return Start(kReceive, buffer, first, true);
}

// A peer that never sends the delimiter cannot make the buffer grow without end: a
// line longer than its first buffer fails like a delimiter receive past its maximum.
bool ClsSocketData::ReceiveLine(const void* delimiter, int64_t delimiterLength)
{
    return ReceiveUntil(delimiter, delimiterLength, std::max(kLineLimit, delimiterLength));
}

// Finishes after the first piece, whatever its size up to capacity; a zero result from the peer
// ending the stream is a success with length 0.
bool ClsSocketData::ReceiveSome(void* buffer, int64_t capacity)
{
    if (!buffer || capacity <= 0 || m_state[kReceive] != kIdle)
        return false;
    m_untilEnd = false;
    m_some = true;
    m_delimiter = nullptr;
    m_delimiterLength = 0;
    m_maximumLength = -1;
    return Start(kReceive, static_cast<char*>(buffer), capacity, false);
}

// Run reads this result in its kWaiting state: -1 keeps waiting, 0 ends the transfer, anything
// below -1 fails it, and a positive count advances it.
void ClsSocketData::OnSent(int32_t result)
{
    m_lastResult[kSend] = result;
    Run(kSend);
}

void ClsSocketData::OnReceived(int32_t result)
{
    m_lastResult[kReceive] = result;
    Run(kReceive);
}

// Socket events can arrive from inside a step (a step that completes at once reports
// before it returns): a nested run only records the result and leaves the work to the
// loop already running.
bool ClsSocketData::Run(Direction direction)
{
    if (m_busy[direction])
        return true;
    m_busy[direction] = true;
    bool result = true;
    for (;;) {
        int32_t state = m_state[direction];
        if (state == kIssue) {
            if (m_done[direction] == m_total[direction]) {
                m_state[direction] = kFinished;
                continue;
            }
            Issue(direction);
        } else if (state == kWaiting) {
            int64_t r = m_lastResult[direction];
            if (r == -1) {
                // Waiting for readiness: the result arrives later through OnSent/OnReceived.
                m_busy[direction] = false;
                return true;
            }
            // Zero bytes means the peer ended the stream; only until-end and some receives accept
            // that as their normal end.
            if (r == 0) {
                m_success[direction] = direction == kReceive && (m_untilEnd || m_some);
                m_state[direction] = kFinished;
            } else if (r < -1) {
                m_success[direction] = false;
                m_state[direction] = kFinished;
            } else {
                Advance(direction, r);
            }
        } else if (state == kFinished) {
            // Every per-transfer field is cleared before the callback runs, so the callback can
            // start a new transfer in the same direction.
            m_state[direction] = kIdle;
            int64_t length = m_done[direction];
            m_done[direction] = 0;
            char* buffer = m_buffer[direction];
            m_buffer[direction] = nullptr;
            m_owns[direction] = false;
            bool success = m_success[direction];
            result = success;
            // The callback may start the next transfer; the loop goes on with it.
            if (direction == kSend)
                OnDataSent(success, length, buffer);
            else
                OnDataReceived(success, length, buffer);
        } else {
            // kIdle ends the loop. A close during the run resets the state to idle and sets
            // kClosedResult (unless it cleanly ended an until-end or some receive), so Run returns
            // false even though no failure was seen here.
            m_busy[direction] = false;
            return result && m_lastResult[direction] != kClosedResult;
        }
    }
}

void ClsSocketData::Issue(Direction direction)
{
    // Cleared so that a result reported from inside the step can be told apart from no event at
    // all.
    m_lastResult[direction] = 0;
    if (direction == kReceive && m_leftOverLength > 0) {
        // Bytes left over after an earlier delimiter are served before the socket is read.
        int64_t count = std::min(m_leftOverLength, m_total[kReceive] - m_done[kReceive]);
        memcpy(m_buffer[kReceive] + m_done[kReceive], m_leftOver, static_cast<size_t>(count));
        m_leftOverLength -= count;
        if (m_leftOverLength == 0) {
            free(m_leftOver);
            m_leftOver = nullptr;
        } else {
            memmove(m_leftOver, m_leftOver + count, static_cast<size_t>(m_leftOverLength));
        }
        // The copied bytes then pass through Advance like a socket result, so the delimiter search
        // and the growth apply to them as well.
        m_lastResult[kReceive] = count;
        m_state[kReceive] = kWaiting;
        return;
    }
    m_state[direction] = kWaiting;
    char* at = m_buffer[direction] + m_done[direction];
    auto piece = static_cast<int32_t>(std::min(m_total[direction] - m_done[direction], kMaxPiece));
    bool ok = direction == kSend ? Send(at, piece, kPieceLimitMs) : Receive(at, piece, kPieceLimitMs);
    // A step refused without any event ends the transfer. A close reported from inside
    // the step has already reset the state.
    if (!ok && m_lastResult[direction] == 0 && m_state[direction] == kWaiting) {
        m_success[direction] = false;
        m_state[direction] = kFinished;
    }
}

void ClsSocketData::Advance(Direction direction, int64_t moved)
{
    m_done[direction] += moved;
    bool full = m_done[direction] == m_total[direction];
    // Sends and exact receives simply continue until the total is reached.
    if (direction == kSend || (!m_delimiter && !m_untilEnd && !m_some)) {
        m_state[direction] = full ? kFinished : kIssue;
        return;
    }
    if (m_delimiter) {
        FindDelimiter();
        // Not full yet: read more into the rest of the buffer. Full without the delimiter: check
        // the maximum, then grow.
        if (m_state[kReceive] == kFinished || !full) {
            if (m_state[kReceive] != kFinished)
                m_state[kReceive] = kIssue;
            return;
        }
        // Reaching the maximum without the delimiter fails the receive; the callback still gets
        // the buffer and the bytes read.
        if (m_maximumLength >= 0 && m_total[kReceive] >= m_maximumLength) {
            m_success[kReceive] = false;
            m_state[kReceive] = kFinished;
            return;
        }
        // The growth is capped so that the total never passes the maximum, and -1 means there is
        // no maximum.
        int64_t by = m_maximumLength >= 0 ? std::min(m_maximumLength - m_total[kReceive], kGrowStep) : kGrowStep;
        m_state[kReceive] = Grow(by) ? kIssue : kFinished;
        return;
    }
    if (m_some) {
        m_state[kReceive] = kFinished;
        return;
    }
    // An until-end receive grows by 65536 whenever its buffer fills; a failed grow finishes it
    // with failure.
    m_state[kReceive] = !full || Grow(kGrowStep) ? kIssue : kFinished;
}

bool ClsSocketData::Grow(int64_t by)
{
    // When realloc fails it leaves the old block intact, so m_buffer still holds the received
    // bytes for the callback.
    char* grown = static_cast<char*>(realloc(m_buffer[kReceive], static_cast<size_t>(m_total[kReceive] + by)));
    if (!grown) {
        m_success[kReceive] = false;
        return false;
    }
    m_buffer[kReceive] = grown;
    m_total[kReceive] += by;
    return true;
}

void ClsSocketData::FindDelimiter()
{
    const char* buffer = m_buffer[kReceive];
    int64_t done = m_done[kReceive];
    // The whole received part is searched each time, so a delimiter split across two steps is
    // still found.
    auto* found = static_cast<const char*>(memmem(buffer, static_cast<size_t>(done), m_delimiter,
                                                  static_cast<size_t>(m_delimiterLength)));
    if (!found)
        return;
    int64_t position = found - buffer;
    // Example: the bytes a, b, CR, LF, x, y with a 2-byte CRLF delimiter give position 2 and after
    // 2. The callback gets length 2, and x, y wait for the next receive.
    int64_t after = done - position - m_delimiterLength;
    if (after > 0) {
        // What follows the delimiter goes in front of the bytes still left over.
        char* leftOver = static_cast<char*>(malloc(static_cast<size_t>(after + m_leftOverLength)));
        if (!leftOver) {
            m_success[kReceive] = false;
            m_state[kReceive] = kFinished;
            return;
        }
        memcpy(leftOver, found + m_delimiterLength, static_cast<size_t>(after));
        if (m_leftOverLength)
            memcpy(leftOver + after, m_leftOver, static_cast<size_t>(m_leftOverLength));
        free(m_leftOver);
        m_leftOver = leftOver;
        m_leftOverLength += after;
    }
    // The reported length stops before the delimiter.
    m_total[kReceive] = m_done[kReceive] = position;
    m_state[kReceive] = kFinished;
}

void ClsSocketData::OnClosed(int32_t result)
{
    // Everything the callbacks need is captured first, because ResetTransfers clears it. The
    // buffers are not freed; they go to the callbacks.
    bool sending = m_state[kSend] != kIdle;
    bool receiving = m_state[kReceive] != kIdle;
    int64_t sent = m_done[kSend];
    const char* data = m_buffer[kSend];
    int64_t received = m_done[kReceive];
    char* buffer = m_buffer[kReceive];
    // Only until-end and some receives end cleanly on a close with result 0. For them
    // kClosedResult is not set, so a Run still looping reports their success.
    bool cleanEnd = (m_untilEnd || m_some) && result == 0;
    ResetTransfers(false);
    if (receiving) {
        if (!cleanEnd)
            m_lastResult[kReceive] = kClosedResult;
        OnDataReceived(cleanEnd, received, buffer);
    }
    if (sending) {
        m_lastResult[kSend] = kClosedResult;
        OnDataSent(false, sent, data);
    }
}

void ClsSocketData::CloseAndReset()
{
    Close();
    // With freeBuffers true, owned buffers are released here, since no callback will receive them.
    ResetTransfers(true);
}

void ClsSocketData::ResetTransfers(bool freeBuffers)
{
    // Also drops the left-over bytes and the receive mode, so a later receive starts with no
    // stored bytes.
    for (int d = 0; d < 2; ++d) {
        if (freeBuffers && m_owns[d])
            free(m_buffer[d]);
        m_buffer[d] = nullptr;
        m_owns[d] = false;
        m_state[d] = kIdle;
        m_done[d] = 0;
        m_total[d] = 0;
    }
    free(m_leftOver);
    m_leftOver = nullptr;
    m_leftOverLength = 0;
    m_untilEnd = m_some = false;
    m_delimiter = nullptr;
    m_delimiterLength = 0;
    m_maximumLength = -1;
}
