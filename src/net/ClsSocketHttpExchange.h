#pragma once
// HTTPS requests without connection management: a fixed pool of kept-alive
// connections, a first-in first-out queue of requests waiting for one, a number for
// every request, up to three silent retries of a request whose response was lost, and
// one report per request to the object that asked. The core keeps one with a single
// connection for the media of a live service; the library screens keep their own with
// eight. Core thread only.

#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "net/ClsSocketHttp.h"
#include "net/ClsSocketHttpTarget.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ClsSocketHttpExchangeTarget {
public:
    // The one report of a request. success false: the request could not be sent or its
    // response was lost (the response is then empty); every HTTP status arrives with
    // success true. The body belongs to the exchange unless the target sets the release
    // flag to false, taking the block over (free it with free).
    virtual void OnExchangeResponse(uint64_t requestId, bool success, const ClsHttpResponse& response, uint8_t* body,
                                    size_t length, bool* release) = 0;

protected:
    ~ClsSocketHttpExchangeTarget() = default;
};

class ClsSocketHttpExchange : public ClsSocketHttpTarget {
public:
    static constexpr int64_t kDefaultBodyLimit = int64_t(256) << 20;

    explicit ClsSocketHttpExchange(size_t connectionCount, int64_t bodyLimit = kDefaultBodyLimit);
    virtual ~ClsSocketHttpExchange();
    ClsSocketHttpExchange(const ClsSocketHttpExchange&) = delete;
    ClsSocketHttpExchange& operator=(const ClsSocketHttpExchange&) = delete;

    // Queues the request under the next id (written to requestId first, ids start at
    // 1) and offers the queue to the connections in order. False when starting it on a
    // connection failed; that failure has been reported to its target already.
    bool QueueRequest(ClsSocketHttpExchangeTarget* target, const ClsHttpRequest& request, uint64_t& requestId);
    // Forgets every request of the target, queued or being answered; it hears nothing
    // more of them.
    bool CancelTarget(ClsSocketHttpExchangeTarget* target);

    uint64_t QueuedCount() const { return m_queue.Count(); }
    size_t ConnectionCount() const { return m_slots.size(); }

    void OnHttpConnected(uintptr_t tag, int32_t result) override;
    void OnHttpRequestSent(uintptr_t tag, bool success, const ClsHttpRequest& request, void* data, int64_t length,
                           bool* release) override;
    void OnHttpResponse(uintptr_t tag, bool success, const ClsHttpResponse& response, void* body, int64_t length,
                        bool* release) override;
    void OnHttpFinished(uintptr_t tag, bool success) override;

private:
    struct Entry {
        uint64_t id = 0;
        ClsSocketHttpExchangeTarget* target = nullptr;
        ClsHttpRequest request;
        uint8_t* body = nullptr; // requests queued here carry none
        size_t bodyLength = 0;
        int32_t retriesLeft = 3;
    };
    struct Slot {
        Entry entry;
        ClsSocketHttp* connection = nullptr;
    };

    bool Dispatch(size_t index);
    // Reports a failure raised here and frees the slot's request.
    void Fail(Entry& entry);
    void ShutDown(ClsSocketHttp& connection);

    uint64_t m_lastRequestId = 0;
    ClsList<Entry> m_queue;
    std::vector<Slot> m_slots;
    // Read after every call out: a target may delete the exchange from inside its report.
    ClsPointer<bool> m_alive = ClsPointer<bool>::Make(true);
};
