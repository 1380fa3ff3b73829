/*
 * Shares a fixed pool of non-blocking TLS connections among queued HTTP requests, one exchange per
 * connection at a time. QueueRequest appends an entry and Dispatch hands the queue head to a slot:
 * an unopened slot opens and connects to the request's host, an idle slot on that host sends at
 * once, and any other slot leaves it queued. Connection events, tagged with the slot index, send
 * the request once connected, report or requeue the response, and on finish refill or shut the
 * slot. The m_alive flag, cleared by the destructor, is checked after each call that can reach a
 * target.
 */
#include "net/ClsSocketHttpExchange.h"

#include <cstdlib>

namespace {

constexpr uint32_t kShutdownLimitMs = 60000;

} // namespace

// Each connection's tag is its slot index, which the event handlers use to find the slot; a tag
// out of range is ignored there.
ClsSocketHttpExchange::ClsSocketHttpExchange(size_t connectionCount, int64_t bodyLimit) : m_slots(connectionCount)
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        m_slots[i].connection = new ClsSocketHttp;
        m_slots[i].connection->SetTarget(this, i);
        m_slots[i].connection->SetBodyLimit(bodyLimit);
    }
}

// The flag is cleared first so callers further up the stack stop touching this object; bodies
// still held by slots or the queue were never handed on and are freed here.
ClsSocketHttpExchange::~ClsSocketHttpExchange()
{
    *m_alive = false;
    for (Slot& slot : m_slots) {
        ShutDown(*slot.connection);
        slot.connection->SetTarget(nullptr, 0);
        ClsSocketHttp::Retire(slot.connection);
        free(slot.entry.body);
    }
    for (Entry& entry : m_queue)
        free(entry.body);
}

void ClsSocketHttpExchange::ShutDown(ClsSocketHttp& connection)
{
    if (connection.IsConnected())
        connection.Shutdown(kShutdownLimitMs);
    else
        connection.Close();
}

// The loop stops at the first slot that takes the head, so one call dispatches at most one
// request: with slot 0 busy and slot 1 idle on the same host, slot 0 leaves the head in place and
// slot 1 takes it.
bool ClsSocketHttpExchange::QueueRequest(ClsSocketHttpExchangeTarget* target, const ClsHttpRequest& request,
                                         uint64_t& requestId)
{
    requestId = ++m_lastRequestId;
    Entry entry;
    entry.id = requestId;
    entry.target = target;
    entry.request = request;
    m_queue.Append(std::move(entry));
    ClsPointer<bool> alive = m_alive;
    for (size_t i = 0; i < m_slots.size() && !m_queue.IsEmpty(); ++i) {
        const ClsList<Entry>::Node* head = m_queue.Head();
        uint64_t headId = head->value.id;
        if (!Dispatch(i))
            return false;
        if (!*alive)
            return true;
        if (m_queue.IsEmpty() || m_queue.Head()->value.id != headId)
            break;
    }
    return true;
}

// An entry in flight is dropped by emptying its slot, so its later response finds no target and
// goes unreported; a null target matches no slot.
bool ClsSocketHttpExchange::CancelTarget(ClsSocketHttpExchangeTarget* target)
{
    for (Slot& slot : m_slots) {
        if (slot.entry.target != target || !target)
            continue;
        free(slot.entry.body);
        slot.entry = Entry();
        ShutDown(*slot.connection);
    }
    for (ClsList<Entry>::Node* node = m_queue.Head(); node;) {
        if (node->value.target == target) {
            free(node->value.body);
            node = m_queue.Remove(node);
        } else {
            node = node->next;
        }
    }
    return true;
}

// The slot is emptied before the target is called, so a target that queues or cancels from inside
// the callback finds it free.
void ClsSocketHttpExchange::Fail(Entry& entry)
{
    Entry failed = std::move(entry);
    entry = Entry();
    free(failed.body);
    if (!failed.target)
        return;
    ClsHttpResponse empty;
    bool release = false;
    failed.target->OnExchangeResponse(failed.id, false, empty, nullptr, 0, &release);
}

// True when the head was sent, left queued or is still connecting; false only after the request
// was failed.
bool ClsSocketHttpExchange::Dispatch(size_t index)
{
    if (m_queue.IsEmpty())
        return true;
    Slot& slot = m_slots[index];
    ClsSocketHttp& connection = *slot.connection;
    const ClsHttpRequest& head = m_queue.Head()->value.request;
    if (!connection.HasHandle()) {
        if (!connection.Open(true, true))
            return true;
        slot.entry = std::move(m_queue.Head()->value);
        m_queue.Remove(m_queue.Head());
        ClsString host = slot.entry.request.parts.host;
        uint64_t id = slot.entry.id;
        ClsPointer<bool> alive = m_alive;
        // A true Connect is either pending, leaving the entry in the slot, or has already failed
        // through OnHttpConnected, which emptied the slot and closed the handle.
        if (connection.Connect(host, true)) {
            // A connect that failed at once has been reported and consumed the request.
            return !*alive || m_slots[index].entry.id == id || m_slots[index].connection->HasHandle();
        }
        if (!*alive)
            return false;
        // A refused Connect raised no event, so nothing has reported the request yet.
        ShutDown(*m_slots[index].connection);
        Fail(m_slots[index].entry);
        return false;
    }
    // A busy connection, or one connected to another host, leaves the head queued.
    if (!connection.IsIdle() || connection.Host() != head.parts.host)
        return true;
    slot.entry = std::move(m_queue.Head()->value);
    m_queue.Remove(m_queue.Head());
    ClsPointer<bool> alive = m_alive;
    // SendRequest takes the body in every case, so the slot must not keep it.
    uint8_t* body = slot.entry.body;
    slot.entry.body = nullptr;
    if (connection.SendRequest(slot.entry.request, body, static_cast<int64_t>(slot.entry.bodyLength)))
        return true;
    if (!*alive)
        return false;
    ShutDown(*m_slots[index].connection);
    Fail(m_slots[index].entry);
    return false;
}

void ClsSocketHttpExchange::OnHttpConnected(uintptr_t tag, int32_t result)
{
    if (tag >= m_slots.size())
        return;
    Slot& slot = m_slots[tag];
    if (result == 0 && slot.entry.id != 0) {
        uint8_t* body = slot.entry.body;
        slot.entry.body = nullptr;
        ClsPointer<bool> alive = m_alive;
        if (slot.connection->SendRequest(slot.entry.request, body, static_cast<int64_t>(slot.entry.bodyLength)))
            return;
        if (!*alive)
            return;
    }
    // Reached on a failed connect, or when the entry was cancelled while connecting; Fail on an
    // empty entry only clears it.
    ShutDown(*m_slots[tag].connection);
    Fail(m_slots[tag].entry);
}

void ClsSocketHttpExchange::OnHttpRequestSent(uintptr_t tag, bool success, const ClsHttpRequest&, void*, int64_t,
                                              bool*)
{
    // The connection closes itself after a failed write; its finish starts the next request.
    if (tag < m_slots.size() && !success)
        Fail(m_slots[tag].entry);
}

void ClsSocketHttpExchange::OnHttpResponse(uintptr_t tag, bool success, const ClsHttpResponse& response, void* body,
                                           int64_t length, bool* release)
{
    if (tag >= m_slots.size())
        return;
    Slot& slot = m_slots[tag];
    Entry entry = std::move(slot.entry);
    slot.entry = Entry();
    if (!entry.target)
        return;
    if (!success && entry.retriesLeft > 0) {
        // The response was lost: the request goes first in line again, unreported.
        --entry.retriesLeft;
        m_queue.Prepend(std::move(entry));
        return;
    }
    free(entry.body);
    entry.target->OnExchangeResponse(entry.id, success, response, static_cast<uint8_t*>(body),
                                     static_cast<size_t>(length), release);
}

void ClsSocketHttpExchange::OnHttpFinished(uintptr_t tag, bool)
{
    if (tag >= m_slots.size())
        return;
    // Dispatch takes an entry only by removing it from the queue, so an unchanged count means this
    // slot got none.
    uint64_t queued = m_queue.Count();
    ClsPointer<bool> alive = m_alive;
    bool ok = Dispatch(tag);
    if (!*alive)
        return;
    // A connection stays open only while requests for its host follow one another.
    ClsSocketHttp& connection = *m_slots[tag].connection;
    if (ok && m_queue.Count() == queued && connection.IsIdle())
        ShutDown(connection);
}
