#pragma once
// The receiver of an HTTP connection's events. One object may drive several
// connections: each connection gives back the tag its owner chose (an index or a
// pointer-sized value) with every event. Every operation does nothing by default, and
// the three streaming operations refuse, so a class supplies only what it needs.
//
// Body blocks passed with a release flag belong to the connection: it frees them with
// free() when the event returns, unless the target set the flag to false and so took
// the block over. Requests and responses passed to events live for the call only.

#include "net/ClsHttpRequest.h"

#include <cstdint>

class ClsSocketHttpTarget {
public:
    // 0 once connected (through the proxy tunnel and TLS when those apply), else a failure.
    virtual void OnHttpConnected(uintptr_t, int32_t) {}
    virtual void OnHttpReadable(uintptr_t, bool) {}
    // The request's head and body were written (or not); data is the body, if any.
    virtual void OnHttpRequestSent(uintptr_t, bool, const ClsHttpRequest&, void*, int64_t, bool*) {}
    // Server mode: a whole request arrived.
    virtual void OnHttpRequestReceived(uintptr_t, bool, const ClsHttpRequest&, void*, int64_t, bool*) {}
    // Server mode: a response was written.
    virtual void OnHttpResponseSent(uintptr_t, bool, const ClsHttpResponse&, void*, int64_t, bool*) {}
    // The response: success false means the connection was lost or the response was
    // unreadable; every HTTP status arrives with success true.
    virtual void OnHttpResponse(uintptr_t, bool, const ClsHttpResponse&, void*, int64_t, bool*) {}
    // The socket closed: 0 clean, -2 time-out, else an error.
    virtual void OnHttpDisconnected(uintptr_t, int32_t) {}
    // The exchange ended; the connection takes the next request from here on.
    virtual void OnHttpFinished(uintptr_t, bool) {}

    // Streamed exchanges. ReadRequestBody fills 1 to capacity bytes of the request body
    // and sets produced; BeginResponseBody accepts the response head; WriteResponseBody
    // takes one piece of the response body. False fails the exchange.
    virtual bool ReadRequestBody(uintptr_t, void*, int64_t, int64_t&) { return false; }
    virtual bool BeginResponseBody(uintptr_t, const ClsHttpResponse&) { return false; }
    virtual bool WriteResponseBody(uintptr_t, const void*, int64_t) { return false; }

protected:
    ~ClsSocketHttpTarget() = default;
};
