/*
 * Runs HTTP/1.x exchanges over the transfer layer of ClsSocketData, either as a client (optionally
 * through a proxy, with a CONNECT tunnel for HTTPS) or as a server that answers one request at a
 * time. Heads are read with a delimiter receive, and bodies by Content-Length, by chunks or until
 * the peer closes; writes send a heap copy of the head and then the body. Buffered exchanges
 * collect the whole body and hand it over in CompleteMessage, or in ReceiveResponse when the
 * socket blocks. Streamed exchanges pull request body pieces from the target and push response
 * pieces to it through a fixed piece buffer. Every entry point and socket event holds a CallGuard,
 * and the m_sendEvents and m_receiveEvents counters tell a transfer refused outright from one that
 * already failed and was reported.
 */
#include "net/ClsSocketHttp.h"

#include "net/HttpHead.h"
#include "net/HttpSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Time allowed for connecting, and for the TLS upgrade inside the tunnel.
constexpr uint32_t kConnectLimitMs = 60000;
constexpr uint32_t kShutdownLimitMs = 60000;
// Buffered exchanges: the largest head, and the largest chunk-size or trailer line.
constexpr int64_t kHeadLimit = 65536;
constexpr int64_t kLineLimit = 4096;
// A streamed response may follow at most this many 1xx heads; the next one fails the exchange.
constexpr int32_t kStreamedInterimLimit = 16;
// A buffered chunk of this size plus its trailing CRLF comes to 2^31 - 1 bytes.
constexpr int64_t kBufferedChunkLimit = (int64_t(1) << 31) - 3;
// Growth step of the body buffer for a response that is read until the close.
constexpr int64_t kUntilCloseStep = 65536;
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kLineEnd[] = "\r\n";

bool EqualsIgnoringCase(const ClsString& text, const char* other)
{
    // strcasecmp stops at the first zero byte, so the lengths are compared as well to make the
    // whole text count.
    return strcasecmp(text.Text(), other) == 0 && text.Length() == strlen(other);
}

ClsString Trimmed(const ClsString& text)
{
    ClsString copy = text;
    copy.Trim();
    return copy;
}

// Trimmed decimal digits without overflow.
bool ParseLength(const ClsString& text, int64_t& value)
{
    // Rejects an empty value, a sign and any value past INT64_MAX. The check made before each
    // digit keeps value * 10 + digit in range.
    ClsString digits = Trimmed(text);
    const char* c = digits.Text();
    if (!*c)
        return false;
    value = 0;
    for (; *c; ++c) {
        if (*c < '0' || *c > '9' || value > (INT64_MAX - (*c - '0')) / 10)
            return false;
        value = value * 10 + (*c - '0');
    }
    return true;
}

// The hexadecimal size at the start of a chunk-size line, up to its first ";"
// (extensions are ignored); blanks before the ";" are allowed.
bool ParseChunkSize(const char* line, int64_t length, int64_t limit, int64_t& size)
{
    int64_t end = 0;
    while (end < length && line[end] != ';')
        ++end;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    if (end == 0)
        return false;
    size = 0;
    for (int64_t i = 0; i < end; ++i) {
        char c = line[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0 || size > (limit - digit) / 16)
            return false;
        size = size * 16 + digit;
    }
    return true;
}

// The copy includes the terminating zero byte; the result is null when malloc fails.
char* CopyToHeap(const ClsString& text)
{
    char* copy = static_cast<char*>(malloc(text.Length() + 1));
    if (copy)
        memcpy(copy, text.Text(), text.Length() + 1);
    return copy;
}

} // namespace

// Counts the connection's operations in progress; a connection retired meanwhile is
// deleted when the outermost one returns. Every entry point takes one first.
class ClsSocketHttp::CallGuard {
public:
    explicit CallGuard(ClsSocketHttp& connection) : m_connection(connection) { ++m_connection.m_activeCalls; }
    ~CallGuard()
    {
        // The delete happens only when the count reaches zero, so no frame that still uses the
        // connection sees it freed.
        if (--m_connection.m_activeCalls == 0 && m_connection.m_retired)
            delete &m_connection;
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    ClsSocketHttp& m_connection;
};

ClsSocketHttp::~ClsSocketHttp()
{
    Close();
    free(m_pieceBuffer);
    free(m_headText);
    free(m_interimText);
    free(m_outBody);
    free(m_responseBody);
}

// The target is detached and m_streaming cleared first, so nothing later is reported to the
// target. If a guard is active, for example inside a callback, the connection is only marked and
// the last CallGuard deletes it. A Retire on a connection already marked does nothing.
void ClsSocketHttp::Retire(ClsSocketHttp* connection)
{
    if (!connection || connection->m_retired)
        return;
    connection->m_target = nullptr;
    connection->m_streaming = false;
    connection->CloseAndReset();
    if (connection->m_activeCalls == 0)
        delete connection;
    else
        connection->m_retired = true;
}

// True only for an open connection with no exchange, tunnel, streamed exchange, transfer or body
// step in progress, that is, one ready for a new request.
bool ClsSocketHttp::IsIdle() const
{
    return IsConnected() && !IsShuttingDown() && !m_exchangeOpen && !m_streaming && !m_tunnelPending && !IsSending()
           && !IsReceiving() && m_sendingBody == 0 && m_receivingBody == 0;
}

// Example: 1.1 gives HTTP/1.1, 1.0 gives HTTP/1.0 and 2.0 gives HTTP/2.
ClsString ClsSocketHttp::VersionText() const
{
    ClsString text;
    if (m_versionMinor == 0 && m_versionMajor != 1)
        text.Format("HTTP/%hd", m_versionMajor);
    else
        text.Format("HTTP/%hd.%hd", m_versionMajor, m_versionMinor);
    return text;
}

// The stored host with the port, which is left out when it is the scheme's default.
ClsString ClsSocketHttp::HostAuthority() const
{
    ClsString port;
    if (m_port != (m_secure ? 443 : 80))
        port.Format("%d", m_port);
    return HttpAuthority(m_host, port);
}

// ---- Opening and connecting ----

bool ClsSocketHttp::Open(bool secure, bool nonBlocking)
{
    CallGuard guard(*this);
    m_versionMajor = 1;
    m_versionMinor = 1;
    m_secure = secure;
    // The proxy setting is read once per connection, so all its steps agree.
    m_proxyHost = HttpProxyHost();
    m_proxyPort = HttpProxyPort();
    // With a proxy the socket opens without TLS even for HTTPS; TLS then starts inside the CONNECT
    // tunnel.
    return ClsSocket::Open(secure && m_proxyHost.IsEmpty(), nonBlocking, true, false);
}

// The port comes from the HTTP or HTTPS setting, not from host. With a proxy the socket connects
// to the proxy and keeps host for the requests and the tunnel.
bool ClsSocketHttp::Connect(const ClsString& host, bool keepAlive)
{
    CallGuard guard(*this);
    if (!HasHandle() || IsConnected() || IsConnecting() || HasWriteStep() || HasReadStep())
        return false;
    m_port = m_secure ? HttpsPort() : HttpPort();
    m_host = host;
    m_serverMode = false;
    // keepAlive false makes the connection close after its exchange; true asks the server to keep
    // it open.
    if (keepAlive)
        m_keepAlive = true;
    else
        m_closeAfterExchange = true;
    // Counts OnConnected calls, so a connect that failed at once but has already been reported
    // still returns true.
    uint64_t before = m_connectEvents;
    bool started;
    if (m_proxyHost.HasText()) {
        // A proxy port of 0 means 80, and a port outside 0..65535 refuses the connect.
        int32_t proxyPort = m_proxyPort;
        if (proxyPort == 0)
            proxyPort = 80;
        if (proxyPort < 0 || proxyPort > 65535)
            return false;
        started = ClsSocket::Connect(m_proxyHost, static_cast<uint16_t>(proxyPort), kConnectLimitMs);
    } else {
        started = ClsSocket::Connect(host, m_port, kConnectLimitMs);
    }
    return started || m_connectEvents != before;
}

void ClsSocketHttp::SetTarget(ClsSocketHttpTarget* target, uintptr_t tag)
{
    CallGuard guard(*this);
    // Clearing the target during a streamed exchange ends that exchange as failed, and the old
    // target hears of it before it is replaced.
    if (m_streaming && !target)
        EndStreaming(false);
    m_target = target;
    m_tag = tag;
}

void ClsSocketHttp::NotifyConnected(int32_t result)
{
    if (m_target)
        m_target->OnHttpConnected(m_tag, result);
}

void ClsSocketHttp::OnConnected(int32_t result)
{
    CallGuard guard(*this);
    ++m_connectEvents;
    // The connect result reaches the target at once, except for HTTPS through a proxy, whose
    // outcome is reported only after the tunnel and TLS succeed or fail.
    if (result != 0 || m_proxyHost.IsEmpty() || !m_secure || m_serverMode) {
        NotifyConnected(result);
        // A nonblocking server starts reading the first request head right after connecting, and
        // shuts down if it cannot.
        if (result == 0 && HasHandle() && IsNonBlocking() && m_serverMode && !m_streaming && m_receivingBody == 0
            && !IsReceiving() && !StartHeadRead())
            Shutdown(kShutdownLimitMs);
        return;
    }
    StartTunnel();
}

void ClsSocketHttp::OnTlsStarted(int32_t result)
{
    CallGuard guard(*this);
    // For HTTPS through the proxy, this is where the connect's result reaches the target.
    NotifyConnected(result);
}

void ClsSocketHttp::OnReadable(bool timedOut)
{
    CallGuard guard(*this);
    if (m_target)
        m_target->OnHttpReadable(m_tag, timedOut);
}

void ClsSocketHttp::OnSent(int32_t result)
{
    CallGuard guard(*this);
    ClsSocketData::OnSent(result);
}

void ClsSocketHttp::OnReceived(int32_t result)
{
    CallGuard guard(*this);
    ClsSocketData::OnReceived(result);
}

// HTTPS through the proxy: a CONNECT request for the host, then TLS inside the tunnel.
void ClsSocketHttp::StartTunnel()
{
    ClsString port;
    // The CONNECT target always carries the port, unlike HostAuthority.
    port.Format("%d", m_port);
    ClsHttpRequest tunnel;
    tunnel.method = "CONNECT";
    tunnel.parts.host = m_host;
    tunnel.parts.port = port;
    tunnel.version = VersionText();
    tunnel.SetHeader("Host", HttpAuthority(m_host, port));
    ClsString head;
    free(m_headText);
    m_headText = nullptr;
    if (!WriteRequestHead(tunnel, head) || !(m_headText = CopyToHeap(head))) {
        EndTunnel(false);
        return;
    }
    m_headLength = static_cast<int64_t>(head.Length());
    m_request = tunnel;
    // m_tunnelPending makes AfterWrite read the proxy's answer once the head is out, and makes
    // CompleteMessage pass that answer to EndTunnel.
    m_tunnelPending = true;
    m_sendingBody = 0;
    if (!StartSend(m_headText, m_headLength))
        EndTunnel(false);
}

// The tunnel's answer: 2xx starts TLS inside it, anything else fails the connect.
void ClsSocketHttp::EndTunnel(bool ok)
{
    // Cleared first, so the TLS or close events that follow are handled as for a direct
    // connection.
    m_tunnelPending = false;
    m_request = ClsHttpRequest();
    if (ok) {
        if (UpgradeToTls(m_host, kConnectLimitMs))
            return;
        // A failed upgrade has closed the socket and reported; a refused one has not.
        if (!HasHandle())
            return;
    }
    CloseAndReset();
    NotifyConnected(-1);
}

// ---- Writing ----

bool ClsSocketHttp::StartSend(const void* data, int64_t length)
{
    // A false from SendData can mean that the send failed at once and OnDataSent already ran. The
    // event count tells the two cases apart, and the caller then treats the send as started, so
    // the failure is not handled twice.
    uint64_t before = m_sendEvents;
    return SendData(data, length) || m_sendEvents != before;
}

bool ClsSocketHttp::StartHeadRead()
{
    // Streamed exchanges use the caller's head limit, and buffered ones 65536 bytes.
    int64_t maximum = m_streaming ? m_limits.maximumHead : kHeadLimit;
    uint64_t before = m_receiveEvents;
    return ReceiveUntil(kHeadEnd, 4, maximum) || m_receiveEvents != before;
}

bool ClsSocketHttp::StartLineRead()
{
    // Chunk-size and trailer lines; a streamed exchange never allows a line longer than its head
    // limit.
    int64_t maximum = m_streaming ? std::min(m_limits.maximumHead, kLineLimit) : kLineLimit;
    uint64_t before = m_receiveEvents;
    return ReceiveUntil(kLineEnd, 2, maximum) || m_receiveEvents != before;
}

void ClsSocketHttp::FreeHeadText()
{
    free(m_headText);
    m_headText = nullptr;
    m_headLength = 0;
}

// Takes ownership of body in every case. Nonblocking callers learn the outcome from
// OnHttpRequestSent; blocking callers get whether AfterWrite recorded success before WriteRequest
// returned.
bool ClsSocketHttp::SendRequest(const ClsHttpRequest& request, void* body, int64_t bodyLength)
{
    CallGuard guard(*this);
    if (m_streaming || !IsConnected() || m_serverMode || m_tunnelPending || m_exchangeOpen || bodyLength < 0
        || (!body && bodyLength > 0)) {
        free(body);
        return false;
    }
    m_lastWriteOk = false;
    if (!WriteRequest(request, body, bodyLength, false))
        return false;
    return IsNonBlocking() || m_lastWriteOk;
}

// Completes the request's headers, writes its head and starts sending it; the body
// follows once the head is out. Takes the body in every case.
bool ClsSocketHttp::WriteRequest(const ClsHttpRequest& request, void* body, int64_t bodyLength, bool streamed)
{
    if (IsSending() || m_sendingBody != 0) {
        free(body);
        return false;
    }
    // A streamed request announces its declared length; its body is not passed here.
    int64_t length = streamed ? m_declaredLength : bodyLength;
    ClsString lengthText;
    lengthText.Format("%lld", static_cast<long long>(length));
    // close, keep-alive or nothing, as chosen in Connect or forced by an earlier head.
    ClsString connection = m_closeAfterExchange ? "close" : m_keepAlive ? "keep-alive" : "";
    ClsHttpRequest copy = request;
    copy.version = VersionText();
    if (copy.parts.target.IsEmpty()) {
        copy.SetHeader("Host", HostAuthority());
        // On a keep-alive connection even a request without a body gets Content-Length: 0, so the
        // server can frame it.
        if (streamed || bodyLength > 0 || m_keepAlive)
            copy.SetHeader("Content-Length", lengthText);
        if (connection.HasText())
            copy.SetHeader("Connection", connection);
    } else {
        // A request made from an address: it must name this connection's server.
        uint32_t port = HttpsPort();
        // A missing port counts as the HTTPS port and an unparsable one as 0. The port must equal
        // m_port, and the connection must use TLS with an https scheme and the same host.
        if (copy.parts.port.HasText() && sscanf(copy.parts.port.Text(), "%u", &port) != 1)
            port = 0;
        int hosts = 0, lengths = 0, codings = 0;
        const ClsHttpHeader* hostHeader = nullptr;
        const ClsHttpHeader* lengthHeader = nullptr;
        for (const ClsHttpHeader& header : copy.headers) {
            if (EqualsIgnoringCase(header.name, "host")) {
                ++hosts;
                hostHeader = &header;
            } else if (EqualsIgnoringCase(header.name, "content-length")) {
                ++lengths;
                lengthHeader = &header;
            } else if (EqualsIgnoringCase(header.name, "transfer-encoding")) {
                ++codings;
            }
        }
        ClsString authority = HttpAuthority(copy.parts.host, copy.parts.port);
        int64_t given = -1;
        // Headers the caller gave must agree with what is written: at most one Host, which must
        // match the authority, at most one Content-Length, which must equal the body length, and
        // no Transfer-Encoding.
        if (!IsTls() || copy.parts.scheme != "https" || copy.parts.host != m_host || port != m_port || hosts > 1
            || lengths > 1 || codings > 0 || (hostHeader && Trimmed(hostHeader->value) != authority)
            || (lengthHeader && (!ParseLength(lengthHeader->value, given) || given != length))) {
            free(body);
            return false;
        }
        if (!hostHeader)
            copy.AppendHeader("Host", authority);
        if (!lengthHeader)
            copy.AppendHeader("Content-Length", lengthText);
        ClsString existing;
        if (!copy.FindHeader("Connection", existing) && connection.HasText())
            copy.SetHeader("Connection", connection);
    }
    // For plain HTTP through a proxy, the request line names the absolute address on the stored
    // host.
    if (m_proxyHost.HasText() && !m_secure) {
        copy.parts.scheme = "http";
        copy.parts.host = m_host;
    }
    ClsString head;
    // A streamed head must fit within the head limit given for the exchange.
    if (!WriteRequestHead(copy, head) || (streamed && static_cast<int64_t>(head.Length()) > m_limits.maximumHead)) {
        free(body);
        return false;
    }
    // The completed request is kept for the callbacks and for the HEAD check in OnHead.
    m_request.Swap(copy);
    m_exchangeOpen = true;
    m_success = false;
    if (StartHead(head, body, bodyLength))
        return true;
    m_exchangeOpen = false;
    return false;
}

// Keeps the head and the body to write after it, and starts writing the head. False
// when that was refused without an event; nothing is kept then.
bool ClsSocketHttp::StartHead(const ClsString& head, void* body, int64_t bodyLength)
{
    // The head is copied to the heap because it must stay valid until the send completes.
    char* headText = CopyToHeap(head);
    if (!headText) {
        free(body);
        return false;
    }
    // A head left from before is freed only after the new copy has succeeded.
    FreeHeadText();
    m_headText = headText;
    m_headLength = static_cast<int64_t>(head.Length());
    free(m_outBody);
    m_outBody = body;
    // A null body counts as length 0, so OnDataSent sends no body after the head.
    m_outBodyLength = body ? bodyLength : 0;
    m_sendingBody = 0;
    if (StartSend(m_headText, m_headLength))
        return true;
    // Refused without an event means nothing was reported, so everything kept is dropped here and
    // the caller reports the failure.
    FreeHeadText();
    free(m_outBody);
    m_outBody = nullptr;
    m_outBodyLength = 0;
    return false;
}

void ClsSocketHttp::OnDataSent(bool success, int64_t length, const void* data)
{
    CallGuard guard(*this);
    ++m_sendEvents;
    // The interim 100 Continue head is recognised by its pointer; its completion touches neither
    // the exchange nor the head and body state.
    if (m_interimText && data == m_interimText) {
        m_continueAnswered = false;
        free(m_interimText);
        m_interimText = nullptr;
        return;
    }
    if (m_streaming) {
        StreamWritten(success, length);
        return;
    }
    // m_sendingBody 0 means the head has just gone out: it becomes 1 and the body, if any, is sent
    // next. When the body finishes, m_sendingBody is already 1, so AfterWrite runs directly.
    if (m_sendingBody == 0) {
        m_sendingBody = 1;
        FreeHeadText();
        // A response to a HEAD request is written without its body.
        bool skipBody = m_serverMode && m_headAnsweredAsGet;
        if (success && m_outBody && m_outBodyLength > 0 && !skipBody) {
            if (StartSend(m_outBody, m_outBodyLength))
                return;
            success = false;
        }
    }
    AfterWrite(success);
}

// The head and body are out (or failed).
void ClsSocketHttp::AfterWrite(bool success)
{
    m_sendingBody = 0;
    void* body = m_outBody;
    int64_t length = m_outBodyLength;
    m_outBody = nullptr;
    m_outBodyLength = 0;
    // Ownership of the body passes to the callback, and the target keeps it by setting release to
    // false.
    bool release = true;
    if (m_serverMode) {
        m_success = success;
        ClsHttpResponse answer;
        answer.Swap(m_answer);
        if (m_target)
            m_target->OnHttpResponseSent(m_tag, success, answer, body, length, &release);
        if (release)
            free(body);
        // The callback may have closed the socket, in which case nothing more is done.
        if (!HasHandle())
            return;
        if (!success || m_closeAfterExchange) {
            if (!IsShuttingDown())
                Shutdown(kShutdownLimitMs);
            return;
        }
        // Requests are answered one at a time: the next head is read once this one is out.
        FinishExchange();
        if (HasHandle() && !m_exchangeOpen && m_receivingBody == 0 && !IsReceiving() && !StartHeadRead())
            Shutdown(kShutdownLimitMs);
        return;
    }
    // The CONNECT head is out, so the proxy's answer head is read next.
    if (m_tunnelPending) {
        free(body);
        if (!success || !StartHeadRead())
            EndTunnel(false);
        return;
    }
    // SendRequest reads this in blocking mode.
    m_lastWriteOk = success;
    ClsHttpRequest request = m_request;
    if (m_target)
        m_target->OnHttpRequestSent(m_tag, success, request, body, length, &release);
    if (release)
        free(body);
    if (!success) {
        if (HasHandle() && !IsShuttingDown())
            Shutdown(kShutdownLimitMs);
        return;
    }
    // A nonblocking client starts reading the response head itself; a blocking one waits for
    // ReceiveResponse.
    if (IsNonBlocking() && HasHandle() && m_exchangeOpen && m_receivingBody == 0 && !IsReceiving()
        && !StartHeadRead())
        CompleteMessage(false);
}

void ClsSocketHttp::FinishExchange()
{
    // Runs once per exchange: m_exchangeOpen is cleared before OnHttpFinished, so a second call
    // does nothing.
    if (!m_exchangeOpen)
        return;
    m_exchangeOpen = false;
    if (IsNonBlocking() && m_target)
        m_target->OnHttpFinished(m_tag, m_success);
}

// ---- Reading ----

bool ClsSocketHttp::ReceiveResponse(ClsHttpResponse* response, void** body, int64_t* length)
{
    CallGuard guard(*this);
    if (m_receivingBody != 0 || IsReceiving() || !HasHandle())
        return false;
    // Nonblocking: this only starts reading the head, and the response arrives through
    // OnHttpResponse. Blocking: the head and body are read within this call, and CompleteMessage
    // sets m_blockingDone.
    if (IsNonBlocking())
        return StartHeadRead();
    m_blockingDone = false;
    bool ok = StartHeadRead() && m_blockingDone && m_success;
    if (ok && response)
        response->Swap(m_response);
    // The caller takes the body only if it asked for one and the read succeeded; otherwise the
    // body is freed here.
    if (ok && body)
        *body = m_responseBody;
    else
        free(m_responseBody);
    if (ok && length)
        *length = m_responseBodyLength;
    m_responseBody = nullptr;
    m_responseBodyLength = 0;
    m_responseBodyCapacity = 0;
    m_response = ClsHttpResponse();
    // A blocking exchange closes here, without OnHttpFinished.
    m_exchangeOpen = false;
    return ok;
}

void ClsSocketHttp::OnDataReceived(bool success, int64_t length, void* buffer)
{
    CallGuard guard(*this);
    ++m_receiveEvents;
    // m_receivingBody 0 means the receive that just ended was a head.
    if (m_receivingBody == 0) {
        if (m_serverMode)
            OnRequestHead(success, length, buffer);
        else
            OnHead(success, length, buffer);
        return;
    }
    if (m_streaming)
        StreamPiece(success, length, buffer);
    else
        OnBufferedBody(success, length, buffer);
}

void ClsSocketHttp::OnHead(bool success, int64_t length, void* buffer)
{
    // The head buffer comes from a delimiter receive and is owned here; its length excludes the
    // blank line that ends the head.
    ClsString text = buffer ? ClsString::FromBytes(static_cast<char*>(buffer), static_cast<size_t>(length)) : ClsString();
    free(buffer);
    ClsString error;
    m_response = ClsHttpResponse();
    if (!success || !ParseResponseHead(text, m_response, error)) {
        if (m_streaming)
            EndStreaming(false);
        else
            CompleteMessage(false);
        return;
    }
    // The proxy's answer to CONNECT says nothing about the server behind it.
    int16_t major = 0, minor = 0;
    // The version drops to the server's when that is lower, so later heads and the chunked check
    // follow it. Example: 1.1 with a server answering HTTP/1.0 leaves 1.0.
    if (!m_tunnelPending && sscanf(m_response.protocol.Text(), "HTTP/%hd.%hd", &major, &minor) == 2
        && (major < m_versionMajor || (major == m_versionMajor && minor < m_versionMinor))) {
        m_versionMajor = major;
        m_versionMinor = minor;
    }
    int32_t status = m_response.status;
    // An interim 1xx head is skipped and the next head read, while 101 fails the exchange. A
    // streamed exchange fails on its 17th interim head.
    if (status >= 100 && status <= 199) {
        bool tooMany = m_streaming && ++m_interimCount > kStreamedInterimLimit;
        if (status != 101 && !tooMany && StartHeadRead())
            return;
        if (m_streaming)
            EndStreaming(false);
        else
            CompleteMessage(false);
        return;
    }
    // These answers carry no body, whatever their headers say.
    bool noBody = m_request.method == "HEAD" || status == 204 || status == 304
                  || (m_tunnelPending && status >= 200 && status <= 299);
    bool sized = false;
    int64_t contentLength = 0;
    // Saved so that a proxy's Connection header cannot change the flags of the tunnelled
    // connection.
    bool closeAfterExchange = m_closeAfterExchange;
    bool keepAlive = m_keepAlive;
    bool readable = ReadHeadFields(sized, contentLength);
    if (m_tunnelPending) {
        m_closeAfterExchange = closeAfterExchange;
        m_keepAlive = keepAlive;
    } else if (major == 1 && minor == 0 && !m_keepAliveAnswered) {
        // An HTTP/1.0 server closes after each response unless it says otherwise.
        m_closeAfterExchange = true;
    }
    if (noBody) {
        m_chunked = false;
        sized = true;
        contentLength = 0;
    }
    if (m_streaming) {
        if (!readable)
            EndStreaming(false);
        else
            StreamHead(sized, contentLength, noBody);
        return;
    }
    if (!readable) {
        CompleteMessage(false);
        return;
    }
    StartBufferedBody(sized, contentLength);
}

// The framing headers of the head just parsed; false when they are contradictory or
// unsupported.
bool ClsSocketHttp::ReadHeadFields(bool& sized, int64_t& contentLength)
{
    // A server reads the framing of the request, and a client that of the response.
    const ClsHttpHeaderList& headers = m_serverMode ? m_request.headers : m_response.headers;
    bool chunked = false;
    bool ok = true;
    m_keepAliveAnswered = false;
    for (const ClsHttpHeader& header : headers) {
        if (EqualsIgnoringCase(header.name, "content-length")) {
            int64_t value = 0;
            // Repeated Content-Length headers are accepted only when they are all equal.
            if (!ParseLength(header.value, value) || (sized && value != contentLength))
                ok = false;
            sized = true;
            contentLength = value;
        } else if (EqualsIgnoringCase(header.name, "transfer-encoding")) {
            // Transfer-Encoding must be exactly chunked, given once, on version 1.1 or later as
            // currently negotiated.
            if (chunked || !EqualsIgnoringCase(Trimmed(header.value), "chunked")
                || m_versionMajor < 1 || (m_versionMajor == 1 && m_versionMinor < 1))
                ok = false;
            chunked = true;
        } else if (EqualsIgnoringCase(header.name, "connection")) {
            ClsString value = Trimmed(header.value);
            if (EqualsIgnoringCase(value, "close")) {
                m_closeAfterExchange = true;
            } else if (EqualsIgnoringCase(value, "keep-alive")) {
                m_keepAlive = true;
                m_keepAliveAnswered = true;
            }
        }
    }
    if (sized && chunked)
        ok = false;
    m_chunked = chunked;
    return ok;
}

// Chooses how the body is read: not at all, as exactly Content-Length bytes into one buffer, chunk
// by chunk, or, for a client only, until the peer closes.
void ClsSocketHttp::StartBufferedBody(bool sized, int64_t contentLength)
{
    free(m_responseBody);
    m_responseBody = nullptr;
    m_responseBodyLength = 0;
    m_responseBodyCapacity = 0;
    if (sized && contentLength == 0) {
        CompleteMessage(true);
        return;
    }
    if (sized) {
        // A negative m_bodyLimit means there is no limit.
        if (m_bodyLimit >= 0 && contentLength > m_bodyLimit) {
            CompleteMessage(false);
            return;
        }
        m_responseBody = static_cast<char*>(malloc(static_cast<size_t>(contentLength)));
        if (!m_responseBody) {
            CompleteMessage(false);
            return;
        }
        m_responseBodyLength = contentLength;
        m_responseBodyCapacity = contentLength;
        m_receivingBody = 1;
        uint64_t before = m_receiveEvents;
        // The message fails here only when the receive was refused without an event; otherwise the
        // result arrives in OnBufferedBody.
        if (!ReceiveExact(m_responseBody, contentLength) && m_receiveEvents == before)
            CompleteMessage(false);
        return;
    }
    if (m_chunked) {
        // A m_chunkSize of -1 means a chunk-size line is expected next.
        m_chunkSize = -1;
        m_receivingBody = 1;
        if (!StartLineRead())
            CompleteMessage(false);
        return;
    }
    if (m_serverMode) {
        // A request without a length has no body.
        CompleteMessage(true);
        return;
    }
    // The close ends this body, so the connection is not kept after the exchange.
    m_closeAfterExchange = true;
    m_untilClose = true;
    m_responseBody = static_cast<char*>(malloc(kUntilCloseStep));
    if (!m_responseBody) {
        CompleteMessage(false);
        return;
    }
    m_responseBodyCapacity = kUntilCloseStep;
    m_receivingBody = 1;
    uint64_t before = m_receiveEvents;
    if (!ReceiveSome(m_responseBody, m_responseBodyCapacity) && m_receiveEvents == before)
        CompleteMessage(false);
}

void ClsSocketHttp::OnBufferedBody(bool success, int64_t length, void* buffer)
{
    if (m_untilClose) {
        // A clean close ends the body; each piece is read behind the last one.
        if (!success || length == 0) {
            CompleteMessage(success);
            return;
        }
        m_responseBodyLength += length;
        if (m_bodyLimit >= 0 && m_responseBodyLength > m_bodyLimit) {
            CompleteMessage(false);
            return;
        }
        // The buffer grows only when it is exactly full, since the next ReceiveSome needs room.
        // Example: 65536 bytes read grow the capacity to 131072.
        if (m_responseBodyLength == m_responseBodyCapacity) {
            auto* grown = static_cast<char*>(realloc(m_responseBody, static_cast<size_t>(m_responseBodyCapacity + kUntilCloseStep)));
            if (!grown) {
                CompleteMessage(false);
                return;
            }
            m_responseBody = grown;
            m_responseBodyCapacity += kUntilCloseStep;
        }
        uint64_t before = m_receiveEvents;
        if (!ReceiveSome(m_responseBody + m_responseBodyLength, m_responseBodyCapacity - m_responseBodyLength)
            && m_receiveEvents == before)
            CompleteMessage(false);
        return;
    }
    if (!m_chunked) {
        CompleteMessage(success);
        return;
    }
    if (m_chunkSize < 0) {
        int64_t size = 0;
        // The line buffer came from ReceiveUntil and is freed here in every case.
        bool ok = success && ParseChunkSize(static_cast<char*>(buffer), length, kBufferedChunkLimit, size);
        free(buffer);
        // The limit is compared by subtraction, so the sum cannot overflow.
        if (!ok || (m_bodyLimit >= 0 && size > m_bodyLimit - m_responseBodyLength)) {
            CompleteMessage(false);
            return;
        }
        if (size == 0) {
            m_chunkSize = 0;
            m_trailerBytes = 0;
            if (!StartLineRead())
                CompleteMessage(false);
            return;
        }
        // The chunk and its CRLF are read straight behind the body, but only the chunk is counted,
        // so the next chunk overwrites the CRLF. Example: 10 bytes held and a chunk of 5 need 17
        // bytes; the CRLF sits at 15 and 16, and the length becomes 15.
        int64_t needed = m_responseBodyLength + size + 2;
        if (needed > m_responseBodyCapacity) {
            auto* grown = static_cast<char*>(realloc(m_responseBody, static_cast<size_t>(needed)));
            if (!grown) {
                CompleteMessage(false);
                return;
            }
            m_responseBody = grown;
            m_responseBodyCapacity = needed;
        }
        m_chunkSize = size;
        uint64_t before = m_receiveEvents;
        if (!ReceiveExact(m_responseBody + m_responseBodyLength, size + 2) && m_receiveEvents == before)
            CompleteMessage(false);
        return;
    }
    if (m_chunkSize == 0) {
        // Trailer lines up to the empty one; their fields are not used.
        free(buffer);
        // Each line counts together with its CRLF, and an empty line ends both the trailers and
        // the message.
        m_trailerBytes += length + 2;
        if (!success || m_trailerBytes > kHeadLimit) {
            CompleteMessage(false);
            return;
        }
        if (length == 0) {
            CompleteMessage(true);
            return;
        }
        if (!StartLineRead())
            CompleteMessage(false);
        return;
    }
    // The two bytes after the chunk must be CR and LF.
    const char* end = m_responseBody + m_responseBodyLength + m_chunkSize;
    if (!success || end[0] != '\r' || end[1] != '\n') {
        CompleteMessage(false);
        return;
    }
    m_responseBodyLength += m_chunkSize;
    m_chunkSize = -1;
    if (!StartLineRead())
        CompleteMessage(false);
}

// A buffered message is complete or failed: hand it over.
void ClsSocketHttp::CompleteMessage(bool success)
{
    // The body-reading state is reset first, so a callback can start the next exchange.
    m_success = success;
    m_receivingBody = 0;
    m_chunked = false;
    m_chunkSize = -1;
    m_untilClose = false;
    // A blocking client returns here, but the tunnel always takes the path below.
    if (!IsNonBlocking() && !m_tunnelPending) {
        // ReceiveResponse collects the response and the body.
        m_blockingDone = true;
        return;
    }
    void* body = m_responseBody;
    int64_t length = m_responseBodyLength;
    m_responseBody = nullptr;
    m_responseBodyLength = 0;
    m_responseBodyCapacity = 0;
    bool release = true;
    // A server reports the request; the exchange stays open until its response is written.
    if (m_serverMode) {
        ClsHttpRequest request = m_request;
        if (m_target)
            m_target->OnHttpRequestReceived(m_tag, success, request, body, length, &release);
        if (release)
            free(body);
        if (HasHandle() && !success && !IsShuttingDown())
            Shutdown(kShutdownLimitMs);
        return;
    }
    ClsHttpResponse response;
    response.Swap(m_response);
    // The proxy's answer is never reported to the target, and only a 2xx status lets the tunnel go
    // on to TLS.
    if (m_tunnelPending) {
        free(body);
        EndTunnel(success && response.status >= 200 && response.status <= 299);
        return;
    }
    if (m_target)
        m_target->OnHttpResponse(m_tag, success, response, body, length, &release);
    if (release)
        free(body);
    if (!HasHandle())
        return;
    // On success with keep-alive the exchange ends, and the connection is ready for the next
    // request.
    if (!success || m_closeAfterExchange) {
        if (!IsShuttingDown())
            Shutdown(kShutdownLimitMs);
    } else {
        FinishExchange();
    }
}

// ---- Closing ----

void ClsSocketHttp::OnClosed(int32_t result)
{
    CallGuard guard(*this);
    // Read before the base class reports, because that reporting can end the tunnel through
    // CompleteMessage.
    bool tunnelPending = m_tunnelPending;
    // The transfers end first, so a body read until the close reaches the target
    // before the close does.
    ClsSocketData::OnClosed(result);
    if (tunnelPending) {
        // The tunnel never came up: the failure is the connect's outcome, reported once.
        if (m_tunnelPending)
            EndTunnel(false);
        return;
    }
    // A streamed exchange ends as failed, and EndStreaming reports it.
    if (m_streaming) {
        EndStreaming(false);
        return;
    }
    free(m_outBody);
    m_outBody = nullptr;
    m_outBodyLength = 0;
    // A blocking caller still collects the response body in ReceiveResponse, so it is kept.
    if (IsNonBlocking()) {
        free(m_responseBody);
        m_responseBody = nullptr;
        m_responseBodyLength = 0;
        m_responseBodyCapacity = 0;
    }
    FreeHeadText();
    m_sendingBody = 0;
    m_receivingBody = 0;
    m_tunnelPending = false;
    m_secure = false;
    m_headAnsweredAsGet = false;
    m_closeAfterExchange = false;
    m_keepAlive = false;
    m_chunked = false;
    m_chunkSize = -1;
    m_untilClose = false;
    m_continueAnswered = false;
    // Blocking connections get neither a disconnect nor a finish callback.
    if (!IsNonBlocking())
        return;
    if (m_target)
        m_target->OnHttpDisconnected(m_tag, result);
    FinishExchange();
}

// ---- Streamed exchanges ----

bool ClsSocketHttp::SendStreamingRequest(const ClsHttpRequest& request, int64_t declaredLength,
                                         const ClsSocketHttpStreamLimits& limits)
{
    // Needs a target and a nonblocking, connected, idle connection. The request may carry no
    // Transfer-Encoding or Expect header, and any Content-Length must equal declaredLength.
    CallGuard guard(*this);
    if (!m_target || m_streaming || m_inCallback || m_serverMode || m_tunnelPending || !IsNonBlocking()
        || !IsConnected() || IsShuttingDown() || IsSending() || IsReceiving() || m_sendingBody != 0
        || m_receivingBody != 0 || m_exchangeOpen || declaredLength < 0)
        return false;
    // The piece buffer must hold at least the 2 bytes of a chunk's CRLF, and a head limit below 4
    // would make ReceiveUntil refuse the 4-byte blank line. A maximumBody of -1 means no limit.
    if (limits.pieceSize < 2 || limits.pieceSize > INT32_MAX || limits.maximumBody < -1 || limits.maximumHead < 4
        || limits.maximumHead > INT32_MAX)
        return false;
    for (const ClsHttpHeader& header : request.headers) {
        int64_t given = 0;
        if (EqualsIgnoringCase(header.name, "transfer-encoding") || EqualsIgnoringCase(header.name, "expect")
            || (EqualsIgnoringCase(header.name, "content-length")
                && (!ParseLength(header.value, given) || given != declaredLength)))
            return false;
    }
    // The piece buffer is kept between exchanges and resized only when the piece size changes.
    if (limits.pieceSize != m_pieceCapacity) {
        auto* piece = static_cast<char*>(realloc(m_pieceBuffer, static_cast<size_t>(limits.pieceSize)));
        if (!piece)
            return false;
        m_pieceBuffer = piece;
        m_pieceCapacity = limits.pieceSize;
    }
    m_limits = limits;
    m_declaredLength = declaredLength;
    m_bodySent = 0;
    m_bodyReceived = 0;
    m_trailerBytes = 0;
    m_interimCount = 0;
    m_response = ClsHttpResponse();
    // The counter lets later code see that a callback ended this exchange and began another.
    ++m_exchangeCounter;
    m_streaming = true;
    if (!WriteRequest(request, nullptr, 0, true)) {
        m_streaming = false;
        return false;
    }
    return true;
}

void ClsSocketHttp::CancelStreaming()
{
    CallGuard guard(*this);
    EndStreaming(false);
}

// After each write: the head, then pieces of the request body pulled from the target.
void ClsSocketHttp::StreamWritten(bool success, int64_t length)
{
    // The first completion is the head, and later ones are body pieces.
    if (m_sendingBody == 0) {
        FreeHeadText();
        m_sendingBody = 1;
    } else {
        m_bodySent += length;
    }
    if (!success) {
        EndStreaming(false);
        return;
    }
    uint64_t exchange = m_exchangeCounter;
    bool outer = m_inCallback;
    // With a declared length of 0 this holds right after the head, and the response head is read
    // next.
    if (m_bodySent >= m_declaredLength) {
        m_sendingBody = 0;
        ClsHttpRequest request = m_request;
        bool release = true;
        m_inCallback = true;
        if (m_target)
            m_target->OnHttpRequestSent(m_tag, true, request, nullptr, 0, &release);
        m_inCallback = outer;
        // The callback may have cancelled or replaced the exchange, in which case nothing of it is
        // touched.
        if (!m_streaming || exchange != m_exchangeCounter)
            return;
        if (!StartHeadRead() && m_streaming && exchange == m_exchangeCounter)
            EndStreaming(false);
        return;
    }
    // Example: 10 declared bytes with pieces of 4 pull 4, 4 and 2 bytes.
    int64_t capacity = std::min(m_limits.pieceSize, m_declaredLength - m_bodySent);
    int64_t produced = 0;
    m_inCallback = true;
    bool ok = m_target && m_target->ReadRequestBody(m_tag, m_pieceBuffer, capacity, produced);
    m_inCallback = outer;
    if (!m_streaming || exchange != m_exchangeCounter)
        return;
    // The target must produce at least one byte and no more than it was asked for.
    if (!ok || produced <= 0 || produced > capacity) {
        EndStreaming(false);
        return;
    }
    if (!StartSend(m_pieceBuffer, produced) && m_streaming && exchange == m_exchangeCounter)
        EndStreaming(false);
}

void ClsSocketHttp::StreamHead(bool sized, int64_t contentLength, bool noBody)
{
    // A declared length above the body limit fails before the target sees the head.
    if (sized && m_limits.maximumBody >= 0 && contentLength > m_limits.maximumBody) {
        EndStreaming(false);
        return;
    }
    uint64_t exchange = m_exchangeCounter;
    bool outer = m_inCallback;
    ClsHttpResponse response = m_response;
    m_inCallback = true;
    bool accepted = m_target && m_target->BeginResponseBody(m_tag, response);
    m_inCallback = outer;
    if (!m_streaming || exchange != m_exchangeCounter)
        return;
    if (!accepted) {
        EndStreaming(false);
        return;
    }
    m_receivingBody = 1;
    // For chunked bodies m_remaining is set per chunk in StreamPiece.
    m_remaining = sized ? contentLength : 0;
    // Without a body the state is kSized with nothing remaining, so StreamNextStep ends the
    // exchange with success.
    if (noBody)
        m_bodyState = kSized;
    else
        m_bodyState = m_chunked ? kChunkSizeLine : sized ? kSized : kUntilClose;
    if (m_bodyState == kUntilClose)
        m_closeAfterExchange = true;
    StreamNextStep();
}

// Starts the receive for the current body state: exact pieces of at most pieceSize for sized
// bodies and chunk data, any piece for bodies read until the close, 2 bytes for a chunk's CRLF,
// and a line for chunk sizes and trailers.
void ClsSocketHttp::StreamNextStep()
{
    uint64_t exchange = m_exchangeCounter;
    uint64_t before = m_receiveEvents;
    bool started = false;
    switch (m_bodyState) {
    case kSized:
        if (m_remaining == 0) {
            EndStreaming(true);
            return;
        }
        [[fallthrough]];
    case kChunkData:
        started = ReceiveExact(m_pieceBuffer, std::min(m_limits.pieceSize, m_remaining));
        break;
    case kUntilClose:
        started = ReceiveSome(m_pieceBuffer, m_limits.pieceSize);
        break;
    case kChunkEnd:
        started = ReceiveExact(m_pieceBuffer, 2);
        break;
    default:
        started = StartLineRead();
        break;
    }
    // Fails only when the receive was refused without an event and the exchange is still this one.
    if (!started && m_receiveEvents == before && m_streaming && exchange == m_exchangeCounter)
        EndStreaming(false);
}

void ClsSocketHttp::StreamPiece(bool success, int64_t length, void* buffer)
{
    uint64_t exchange = m_exchangeCounter;
    bool ok = success;
    switch (m_bodyState) {
    case kChunkSizeLine: {
        int64_t size = 0;
        // Here sizes are bounded only by INT64_MAX; the body limit then applies to what may still
        // be received.
        ok = ok && ParseChunkSize(static_cast<char*>(buffer), length, INT64_MAX, size)
             && (m_limits.maximumBody < 0 || size <= m_limits.maximumBody - m_bodyReceived);
        free(buffer);
        m_remaining = size;
        // A size of 0 ends the data, and trailer lines follow.
        m_bodyState = size > 0 ? kChunkData : kTrailers;
        break;
    }
    case kTrailers: {
        // Every trailer line except the final empty one must contain a colon, and all of them
        // together count against the head limit.
        bool hasColon = buffer && length > 0 && memchr(buffer, ':', static_cast<size_t>(length));
        free(buffer);
        m_trailerBytes += length + 2;
        if (ok && m_trailerBytes > m_limits.maximumHead)
            ok = false;
        if (ok && length == 0) {
            EndStreaming(true);
            return;
        }
        ok = ok && hasColon;
        break;
    }
    case kChunkEnd:
        // The bytes are checked in the piece buffer, which ReceiveExact filled.
        ok = ok && length == 2 && m_pieceBuffer[0] == '\r' && m_pieceBuffer[1] == '\n';
        m_bodyState = kChunkSizeLine;
        break;
    default:
        // A clean close with nothing read ends a body read until the close with success.
        if (m_bodyState == kUntilClose && ok && length == 0) {
            EndStreaming(true);
            return;
        }
        if (ok && m_limits.maximumBody >= 0 && m_bodyReceived + length > m_limits.maximumBody) {
            ok = false;
        } else if (ok && length > 0) {
            bool outer = m_inCallback;
            m_inCallback = true;
            // A piece counts only after the target has taken it; a refusal fails the exchange.
            bool written = m_target && m_target->WriteResponseBody(m_tag, m_pieceBuffer, length);
            m_inCallback = outer;
            if (!m_streaming || exchange != m_exchangeCounter)
                return;
            ok = written;
            if (written) {
                m_bodyReceived += length;
                if (m_bodyState != kUntilClose) {
                    m_remaining -= length;
                    // The chunk's data is done, so its CRLF is read next.
                    if (m_bodyState == kChunkData && m_remaining == 0)
                        m_bodyState = kChunkEnd;
                }
            }
        }
        break;
    }
    if (ok)
        StreamNextStep();
    else
        EndStreaming(false);
}

void ClsSocketHttp::EndStreaming(bool success)
{
    // Runs once: m_streaming is cleared first, so a nested call from a callback returns at once.
    if (!m_streaming)
        return;
    m_streaming = false;
    // The connection is dropped when the exchange failed, must close, or had its body ended by the
    // close; otherwise it stays open for the next request.
    if (!success || m_closeAfterExchange || (m_receivingBody != 0 && m_bodyState == kUntilClose)) {
        CloseAndReset();
        m_secure = false;
    }
    FreeHeadText();
    ClsHttpResponse response;
    response.Swap(m_response);
    m_sendingBody = 0;
    m_receivingBody = 0;
    m_chunked = false;
    m_chunkSize = -1;
    free(m_outBody);
    m_outBody = nullptr;
    m_outBodyLength = 0;
    free(m_responseBody);
    m_responseBody = nullptr;
    m_responseBodyLength = 0;
    m_responseBodyCapacity = 0;
    m_success = success;
    bool release = true;
    bool outer = m_inCallback;
    m_inCallback = true;
    // The body already went to the target piece by piece, so only the head is reported here, with
    // no body.
    if (m_target)
        m_target->OnHttpResponse(m_tag, success, response, nullptr, 0, &release);
    m_inCallback = outer;
    FinishExchange();
}

// ---- Server mode ----

void ClsSocketHttp::OnRequestHead(bool success, int64_t length, void* buffer)
{
    ClsString text = buffer ? ClsString::FromBytes(static_cast<char*>(buffer), static_cast<size_t>(length)) : ClsString();
    free(buffer);
    if (!success && text.IsEmpty() && !m_exchangeOpen) {
        // The peer closed between requests.
        return;
    }
    ClsString error;
    m_request = ClsHttpRequest();
    // The exchange opens before parsing, so a parse failure is reported through CompleteMessage as
    // a failed request.
    m_exchangeOpen = true;
    m_success = false;
    if (!success || !ParseRequestHead(text, m_request, error)) {
        CompleteMessage(false);
        return;
    }
    int16_t major = 0, minor = 0;
    if (sscanf(m_request.version.Text(), "HTTP/%hd.%hd", &major, &minor) == 2
        && (major < m_versionMajor || (major == m_versionMajor && minor < m_versionMinor))) {
        m_versionMajor = major;
        m_versionMinor = minor;
    }
    // A HEAD request reaches the target as GET, and OnDataSent then leaves out the response body.
    m_headAnsweredAsGet = m_request.method == "HEAD";
    if (m_headAnsweredAsGet)
        m_request.method = "GET";
    bool sized = false;
    int64_t contentLength = 0;
    bool readable = ReadHeadFields(sized, contentLength);
    if (major == 1 && minor == 0 && !m_keepAliveAnswered)
        m_closeAfterExchange = true;
    ClsString expect;
    // For Expect: 100-continue, an interim 100 head is sent before the body is read, unless a send
    // is already running; OnDataSent recognises its completion by pointer.
    if (readable && m_request.FindHeader("expect", expect) && EqualsIgnoringCase(Trimmed(expect), "100-continue")
        && !IsSending()) {
        ClsHttpResponse interim;
        interim.protocol = VersionText();
        interim.status = 100;
        interim.reason = "Continue";
        ClsString head;
        if (WriteResponseHead(interim, head) && (m_interimText = CopyToHeap(head))) {
            m_continueAnswered = true;
            StartSend(m_interimText, static_cast<int64_t>(head.Length()));
        }
    }
    if (!readable) {
        CompleteMessage(false);
        return;
    }
    StartBufferedBody(sized, contentLength);
}

// Needs an open exchange with no write in progress, and takes the body in every case.
// Content-Length is added from bodyLength when the response has none, and Connection: close is
// added when the connection will close.
bool ClsSocketHttp::SendResponse(const ClsHttpResponse& response, void* body, int64_t bodyLength)
{
    CallGuard guard(*this);
    if (!m_serverMode || !IsConnected() || !m_exchangeOpen || IsSending() || m_sendingBody != 0 || bodyLength < 0
        || (!body && bodyLength > 0)) {
        free(body);
        return false;
    }
    ClsHttpResponse answer = response;
    if (answer.protocol.IsEmpty())
        answer.protocol = VersionText();
    ClsString value;
    if (!answer.FindHeader("content-length", value)) {
        value.Format("%lld", static_cast<long long>(bodyLength));
        answer.headers.Append(ClsHttpHeader{"Content-Length", value, {}});
    }
    if (m_closeAfterExchange && !answer.FindHeader("connection", value))
        answer.headers.Append(ClsHttpHeader{"Connection", "close", {}});
    ClsString head;
    if (!WriteResponseHead(answer, head)) {
        free(body);
        return false;
    }
    // Kept for AfterWrite, which hands it back to the target in OnHttpResponseSent.
    m_answer.Swap(answer);
    return StartHead(head, body, bodyLength);
}
