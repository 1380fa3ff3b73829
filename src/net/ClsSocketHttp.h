#pragma once
// One HTTP/1.1 client connection, plain or over TLS, directly or through the process's
// HTTP proxy (plain requests in absolute form, HTTPS through a CONNECT tunnel). It
// carries one exchange at a time and serves the next one when both sides keep the
// connection alive. Non-blocking connections report to a ClsSocketHttpTarget; a
// blocking one serves a synchronous exchange for a caller on the core thread
// (SendRequest, then ReceiveResponse).
//
// Bodies are buffered in memory by default: a response body of known length in one
// block of that size, a chunked one grown chunk by chunk, one read until the peer
// closes in steps of 64 KiB, all within the body limit. A streamed exchange
// (SendStreamingRequest) instead pulls the request body from the target and pushes the
// response body to it piece by piece, so its memory stays within one piece buffer and
// one head. Heads are limited to 64 KiB, or to the stream limits when streaming.
//
// A target may do anything from inside an event: start the next request, close the
// connection, or retire it (Retire deletes it once the connection's own call returns).

#include "net/ClsHttpRequest.h"
#include "net/ClsSocketData.h"
#include "net/ClsSocketHttpTarget.h"

#include <cstdint>

struct ClsSocketHttpStreamLimits {
    int64_t pieceSize = 65536;      // 2 to 2^31 - 1
    int64_t maximumBody = -1;       // response body; -1 for none
    int64_t maximumHead = 65536;    // 4 to 2^31 - 1: each head, chunk-size and trailer line, all trailers
};

class ClsSocketHttp : public ClsSocketData {
public:
    ClsSocketHttp() = default;
    ~ClsSocketHttp() override;

    // Creates the socket: TLS only when secure and no proxy is set (through a proxy TLS
    // starts inside the tunnel). The protocol version goes back to 1.1.
    bool Open(bool secure, bool nonBlocking);
    // Connects to the host on the HTTPS or HTTP port, or to the proxy, within 60000 ms;
    // keepAlive asks for a persistent connection, else it closes after one exchange.
    // False only when refused at once without any event; a failure to connect is
    // reported through OnHttpConnected.
    bool Connect(const ClsString& host, bool keepAlive);
    // Clearing the target of a streaming connection ends its exchange with failure first.
    void SetTarget(ClsSocketHttpTarget* target, uintptr_t tag);

    // Starts an exchange. The body is a malloc'd block (or none) that the connection
    // takes in every case, also when it refuses the request. Refused without events
    // while another exchange is open or being written, while streaming, when not
    // connected, or when the request breaks the address or header rules. Non-blocking:
    // true when accepted (events follow); blocking: true when head and body were written.
    bool SendRequest(const ClsHttpRequest& request, void* body, int64_t bodyLength);
    // Starts reading the response when nothing is being read. Non-blocking: whether the
    // read started. Blocking: reads the whole response and returns true with it when the
    // exchange succeeded; the body block is the caller's (freed here when body is null).
    bool ReceiveResponse(ClsHttpResponse* response, void** body, int64_t* length);

    // A streamed exchange on a connected non-blocking connection with a target: the
    // request body of declaredLength bytes comes from ReadRequestBody, the response body
    // goes to BeginResponseBody and WriteResponseBody, and the end is reported through
    // OnHttpResponse (without a body) and OnHttpFinished.
    bool SendStreamingRequest(const ClsHttpRequest& request, int64_t declaredLength,
                              const ClsSocketHttpStreamLimits& limits);
    // Ends a streamed exchange with failure (reported once).
    void CancelStreaming();

    // The largest buffered response body accepted (-1: none); a larger one fails.
    void SetBodyLimit(int64_t limit) { m_bodyLimit = limit; }

    // Server mode, for a connection that a listener accepted: requests are read and
    // reported through OnHttpRequestReceived and answered with SendResponse.
    void EnterServerMode() { m_serverMode = true; }
    // Writes the answer to the current request; a missing "Content-Length" is added.
    // The body (a malloc'd block or none) is taken in every case.
    bool SendResponse(const ClsHttpResponse& response, void* body, int64_t bodyLength);

    // Closes the connection at once without events and deletes it, now or, when one of
    // its operations is running further up the stack, as soon as that returns.
    static void Retire(ClsSocketHttp* connection);

    bool IsSecure() const { return m_secure; }
    bool IsStreaming() const { return m_streaming; }
    bool IsExchangeOpen() const { return m_exchangeOpen; }
    // Connected with nothing under way: ready for the next request.
    bool IsIdle() const;
    const ClsString& Host() const { return m_host; }
    uint16_t Port() const { return m_port; }
    int16_t VersionMajor() const { return m_versionMajor; }
    int16_t VersionMinor() const { return m_versionMinor; }

    void OnConnected(int32_t result) override;
    void OnTlsStarted(int32_t result) override;
    void OnReadable(bool timedOut) override;
    void OnSent(int32_t result) override;
    void OnReceived(int32_t result) override;
    void OnClosed(int32_t result) override;
    void OnDataSent(bool success, int64_t length, const void* data) override;
    void OnDataReceived(bool success, int64_t length, void* buffer) override;

private:
    class CallGuard;
    friend class CallGuard;

    // How the response body arrives.
    enum BodyState {
        kSized = 0,
        kUntilClose = 1,
        kChunkSizeLine = 2,
        kChunkData = 3,
        kChunkEnd = 4,
        kTrailers = 5,
    };

    ClsString VersionText() const;
    ClsString HostAuthority() const;
    bool WriteRequest(const ClsHttpRequest& request, void* body, int64_t bodyLength, bool streamed);
    bool StartHead(const ClsString& head, void* body, int64_t bodyLength);
    bool StartSend(const void* data, int64_t length);
    bool StartHeadRead();
    bool StartLineRead();
    void NotifyConnected(int32_t result);
    void StartTunnel();
    void EndTunnel(bool ok);
    void AfterWrite(bool success);
    void FinishExchange();
    void FreeHeadText();

    void OnHead(bool success, int64_t length, void* buffer);
    bool ReadHeadFields(bool& sized, int64_t& contentLength);
    void StartBufferedBody(bool sized, int64_t contentLength);
    void OnBufferedBody(bool success, int64_t length, void* buffer);
    void CompleteMessage(bool success);

    void StreamWritten(bool success, int64_t length);
    void StreamHead(bool sized, int64_t contentLength, bool noBody);
    void StreamNextStep();
    void StreamPiece(bool success, int64_t length, void* buffer);
    void EndStreaming(bool success);

    void OnRequestHead(bool success, int64_t length, void* buffer);

    // Counts of transfer and connect events, to tell a refused start (no event) from
    // one that has already reported its outcome.
    uint64_t m_sendEvents = 0;
    uint64_t m_receiveEvents = 0;
    uint64_t m_connectEvents = 0;
    int32_t m_activeCalls = 0;
    bool m_retired = false;

    bool m_exchangeOpen = false;
    bool m_streaming = false;
    ClsSocketHttpStreamLimits m_limits;
    char* m_pieceBuffer = nullptr;
    int64_t m_pieceCapacity = 0;
    char* m_headText = nullptr;
    int64_t m_headLength = 0;
    bool m_inCallback = false;
    uint64_t m_exchangeCounter = 0;
    int64_t m_declaredLength = 0;
    int64_t m_bodySent = 0;
    int64_t m_bodyReceived = 0;
    int64_t m_remaining = 0;
    int64_t m_trailerBytes = 0;
    int32_t m_interimCount = 0;
    int32_t m_bodyState = kSized;
    int32_t m_sendingBody = 0;
    int32_t m_receivingBody = 0;
    bool m_tunnelPending = false;
    ClsString m_proxyHost; // as set when the connection was opened; empty: direct
    int32_t m_proxyPort = 0;
    ClsString m_host;
    uint16_t m_port = 0;
    int16_t m_versionMajor = 1;
    int16_t m_versionMinor = 1;
    ClsHttpRequest m_request;
    ClsHttpResponse m_response;
    ClsHttpResponse m_answer; // server mode: the response being written
    void* m_outBody = nullptr; // the body being written: the request's, or the answer's
    int64_t m_outBodyLength = 0;
    char* m_responseBody = nullptr; // the body being read: the response's, or the request's
    int64_t m_responseBodyLength = 0;
    int64_t m_responseBodyCapacity = 0;
    int64_t m_bodyLimit = -1;
    ClsSocketHttpTarget* m_target = nullptr;
    uintptr_t m_tag = 0;
    bool m_serverMode = false;
    bool m_secure = false;
    bool m_headAnsweredAsGet = false;
    bool m_closeAfterExchange = false;
    bool m_keepAlive = false;
    bool m_keepAliveAnswered = false; // the last head said "Connection: keep-alive"
    bool m_chunked = false;
    int64_t m_chunkSize = -1; // -1 awaiting a size line, 0 after the last chunk
    bool m_untilClose = false;
    bool m_continueAnswered = false;
    char* m_interimText = nullptr;
    bool m_success = false;
    bool m_blockingDone = false;
    bool m_lastWriteOk = false;
};
