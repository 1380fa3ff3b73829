/*
 * Wraps one BSD socket, optionally under OpenSSL TLS, as a chain of steps. Each operation
 * (connect, send, receive, graceful close, handshake) tries its call at once, and when that must
 * wait on a non-blocking handle it stores itself as the read or write step, run later through
 * RunReadStep or RunWriteStep with a time-out flag. OnSent and OnReceived get a byte count, -1
 * while pending, -2 on time-out or a negated error; OnConnected, OnClosed and OnTlsStarted report
 * 0 or a negative result. m_startTick and m_timeLimit belong to whichever step runs, so each
 * operation sets them first; a blocking handle waits inside the call, bounded by
 * LimitBlockingWait.
 */
#include "net/ClsSocket.h"

#include "foundation/ClsList.h"
#include "foundation/LogFile.h"
#include "foundation/ProgramGlobals.h"
#include "foundation/TickCount.h"
#include "net/ClsSocketWatcher.h"
#include "net/SocketAddress.h"
#include "net/SocketList.h"
#include "net/TlsContexts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

struct ClsSocket::ConnectRecord {
    ClsList<SocketAddress> addresses;
    ClsList<SocketAddress>::Node* next = nullptr;
    uint64_t deadline = 0; // 0 = none
    // Stays 1 when no connect call failed, for example when creating every handle failed or the
    // deadline passed first, so the report is then -1.
    int32_t lastError = 1;
};

namespace {

// Every attempt but the last gets at most this long, so one silent address cannot
// use up the whole time limit.
constexpr uint32_t kAttemptLimitMs = 1500;

// Bytes the peer still sends during a graceful close when the owner gave no buffer.
char g_drainBuffer[4096];

void LogSocketError(const char* name, int error)
{
    if (error)
        LogPrintf("%s() failed; error = %d\n", name, error);
    else
        LogPrintf("%s() failed\n", name);
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool SetHandleNonBlocking(int handle, bool nonBlocking)
{
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // Skips the second fcntl when the flag already has the wanted value.
    return wanted == flags || fcntl(handle, F_SETFL, wanted) == 0;
}

bool HasEmbeddedNul(const ClsString& text)
{
    // True when a NUL sits before the end of the text, where C-string calls would cut it short.
    return strlen(text.Text()) != text.Length();
}

} // namespace

int32_t SocketErrorResult(int error)
{
    // errno 1 and 2 would come out as -1 and -2, which OnSent and OnReceived use for pending and
    // time-out, so they become -EIO.
    if (error == 1 || error == 2)
        return -EIO;
    return -error;
}

ClsSocket::ClsSocket() : m_family(AF_INET) {}

ClsSocket::~ClsSocket()
{
    // Close reports nothing, so destruction raises no callback.
    Close();
}

// Never the working directory: the files live in the data folder, which start-up sets.
ClsString ClsSocket::ServerCertificateFile(const ClsString&)
{
    // Without a data folder the path is empty; the name argument is ignored, so every server uses
    // the same chain and key.
    if (g_dataFolder.IsEmpty())
        return ClsString();
    return ClsString::ConcatText(g_dataFolder, "fullchain.pem");
}

ClsString ClsSocket::ServerPrivateKeyFile(const ClsString&)
{
    if (g_dataFolder.IsEmpty())
        return ClsString();
    return ClsString::ConcatText(g_dataFolder, "privkey.pem");
}

uint16_t ClsSocket::LocalPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // 0 when no handle is open or the kernel cannot name the local address.
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return SocketAddressPort(reinterpret_cast<sockaddr*>(&address));
}

// ---- Handles, the socket list and continuations ----

bool ClsSocket::CreateHandle(int family)
{
    // SOCK_CLOEXEC keeps the handle out of child processes.
    int handle = socket(family, (m_stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    int off = 0;
    // An IPv6 socket with IPV6_V6ONLY off also reaches IPv4 peers through mapped addresses.
    if ((family == AF_INET6 && setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        || !SetHandleNonBlocking(handle, m_nonBlocking)) {
        // errno is saved across close so the caller logs the error that really failed.
        int error = errno;
        close(handle);
        errno = error;
        return false;
    }
    // The new handle replaces any open one; ConnectNext relies on this to try each address on a
    // fresh socket of its family.
    if (m_handle >= 0)
        close(m_handle);
    m_handle = handle;
    m_family = family;
    // A socket already listed moves to a new entry at the end; the old entry is only emptied.
    if (m_entry)
        MoveToListEnd();
    ClsSocketWatcher::RebuildRunning();
    return true;
}

void ClsSocket::MoveToListEnd()
{
    m_entry->socket = nullptr;
    m_entry = AppendSocketEntry(this);
}

void ClsSocket::SetWriteStep(Step step)
{
    m_writeStep = step;
    ClsSocketWatcher::RebuildRunning();
}

void ClsSocket::SetReadStep(Step step)
{
    m_readStep = step;
    ClsSocketWatcher::RebuildRunning();
}

void ClsSocket::RunWriteStep(bool timedOut, uint64_t now)
{
    Step step = m_writeStep;
    // The step is cleared before it runs so it can re-arm itself; its time limit counts again from
    // now.
    SetWriteStep(nullptr);
    m_startTick = now;
    (this->*step)(timedOut);
}

void ClsSocket::RunReadStep(bool timedOut, uint64_t now)
{
    Step step = m_readStep;
    SetReadStep(nullptr);
    m_startTick = now;
    (this->*step)(timedOut);
}

bool ClsSocket::IsTimedOut(uint64_t now) const
{
    // No start tick or a limit of 0 never times out; with start 1000 and limit 1500 the step times
    // out once now passes 2500.
    return m_startTick != 0 && m_timeLimit != 0 && m_startTick + m_timeLimit < now;
}

// A blocking handle waits inside send and recv (and the TLS calls over them): the
// kernel ends that wait at the rest of the step's time limit, after which the call
// fails with EAGAIN, which a blocking step reports as its time-out. No limit (0) lets
// the call wait for ever.
void ClsSocket::LimitBlockingWait()
{
    if (m_nonBlocking || m_handle < 0)
        return;
    uint64_t rest = 0;
    if (m_timeLimit != 0) {
        uint64_t end = m_startTick + m_timeLimit;
        uint64_t now = TickCount();
        // A passed deadline gives 1 ms, not 0, because a zero SO_SNDTIMEO or SO_RCVTIMEO means
        // wait for ever.
        rest = end > now ? end - now : 1;
    }
    // A rest of 2500 ms becomes 2 s and 500000 microseconds.
    timeval wait{static_cast<time_t>(rest / 1000), static_cast<suseconds_t>(rest % 1000 * 1000)};
    setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// ---- Open, non-blocking mode, close ----

bool ClsSocket::Open(bool useTls, bool nonBlocking, bool stream, bool dualStack)
{
    // Refused while a handle is open.
    if (m_handle >= 0)
        return false;
    bool tls = stream && useTls;
    // Each TLS socket counts as a TLS user until FreeTls drops the count again.
    if (tls)
        AddTlsUser();
    m_isTls = tls;
    m_stream = stream;
    // CreateHandle makes the handle blocking to match this flag, so SetNonBlocking below changes
    // it only when non-blocking was asked for.
    m_nonBlocking = false;
    // Streams, TLS and dual-stack sockets try IPv6 first and fall back to IPv4.
    bool created = (stream || tls || dualStack) && CreateHandle(AF_INET6);
    if (!created)
        created = CreateHandle(AF_INET);
    if (!created) {
        LogSocketError("socket", errno);
        if (tls)
            DropTlsUser();
        m_isTls = false;
        return false;
    }
    // Listed once here; CreateHandle moves the entry on later handle changes.
    if (!m_entry)
        m_entry = AppendSocketEntry(this);
    if (!SetNonBlocking(nonBlocking)) {
        Close();
        return false;
    }
    return true;
}

bool ClsSocket::SetNonBlocking(bool nonBlocking)
{
    if (m_nonBlocking == nonBlocking)
        return true;
    // Without a handle only the flag changes; the next CreateHandle applies it.
    if (m_handle >= 0 && !SetHandleNonBlocking(m_handle, nonBlocking)) {
        LogSocketError("fcntl", errno);
        return false;
    }
    m_nonBlocking = nonBlocking;
    ClsSocketWatcher::RebuildRunning();
    return true;
}

bool ClsSocket::Close()
{
    // A pending connect is dropped even when no handle is open.
    delete m_pendingConnect;
    m_pendingConnect = nullptr;
    if (m_handle < 0)
        return true;
    m_shuttingDown = false;
    m_connected = false;
    if (close(m_handle) != 0)
        LogSocketError("close", errno);
    m_handle = -1;
    // Steps, buffers and time limit are all reset, so no stored step can run on a later handle.
    m_writeStep = nullptr;
    m_readStep = nullptr;
    m_sendBuffer = nullptr;
    m_sendLength = 0;
    m_receiveBuffer = nullptr;
    m_receiveLength = 0;
    m_startTick = 0;
    m_timeLimit = 0;
    // The list entry is emptied, not removed.
    if (m_entry) {
        m_entry->socket = nullptr;
        m_entry = nullptr;
    }
    // Close itself reports nothing; paths that need OnClosed call it afterwards.
    if (m_isTls)
        FreeTls();
    ClsSocketWatcher::RebuildRunning();
    return true;
}

void ClsSocket::FreeTls()
{
    if (m_tls) {
        SSL_free(m_tls);
        m_tls = nullptr;
    }
    // Balances the AddTlsUser of Open, UpgradeToTls or StartTlsServer.
    if (m_isTls)
        DropTlsUser();
    m_isTls = false;
}

// ---- Connect ----

bool ClsSocket::Connect(const ClsString& host, uint16_t port, uint32_t timeLimitMs)
{
    // Only an open, unconnected stream socket with no connect under way and a nonzero port may
    // connect.
    if (m_handle < 0 || m_connected || m_pendingConnect || !m_stream || port == 0)
        return false;
    // Kept for the TLS host check and server name.
    m_hostName = host;
    m_pendingConnect = new ConnectRecord;
    // An empty host, an embedded NUL or a failed lookup closes the socket and reports -1; Connect
    // then returns false after OnConnected already ran.
    if (host.IsEmpty() || HasEmbeddedNul(host) || !ResolveHost(host.Text(), port, m_pendingConnect->addresses))
        return FailConnect(-1);
    m_pendingConnect->next = m_pendingConnect->addresses.Head();
    // A limit of 0 leaves no deadline.
    if (timeLimitMs)
        m_pendingConnect->deadline = TickCount() + timeLimitMs;
    return ConnectNext();
}

bool ClsSocket::FailConnect(int32_t result)
{
    // Closing before the report lets OnConnected open or connect the socket again.
    Close();
    OnConnected(result);
    return false;
}

bool ClsSocket::ConnectNext()
{
    ConnectRecord* record = m_pendingConnect;
    while (record->next) {
        uint64_t now = TickCount();
        // A passed deadline ends the tries.
        if (record->deadline && now >= record->deadline)
            break;
        SocketAddress address = record->next->value;
        // Advanced before the attempt so a failing address is never tried twice.
        record->next = record->next->next;
        // Each address gets a new handle of its own family; when creating one fails the next
        // address is tried.
        if (!CreateHandle(address.Family()))
            continue;
        m_remoteAddress = SocketAddressToText(address.Get());
        m_remotePort = SocketAddressPort(address.Get());
        // The connect itself is always non-blocking so a blocking socket can bound it with poll.
        if (!SetHandleNonBlocking(m_handle, true)) {
            LogSocketError("fcntl", errno);
            continue;
        }
        m_startTick = now;
        // Every address but the last gets at most kAttemptLimitMs: with a 5000 ms deadline and
        // three silent addresses, the first two get 1500 ms each and the last the remaining 2000
        // ms; without a deadline the last waits for ever.
        m_timeLimit = record->deadline ? static_cast<uint32_t>(record->deadline - now) : 0;
        if (record->next && (m_timeLimit == 0 || m_timeLimit > kAttemptLimitMs))
            m_timeLimit = kAttemptLimitMs;
        bool done = connect(m_handle, address.Get(), address.length) == 0;
        // An immediate failure records its error and moves on.
        if (!done && errno != EINPROGRESS) {
            record->lastError = errno;
            continue;
        }
        if (m_nonBlocking) {
            if (done)
                return ConnectDone(false);
            // ConnectDone runs when the handle becomes writable or the attempt times out.
            SetWriteStep(&ClsSocket::ConnectDone);
            return true;
        }
        if (!done) {
            pollfd wait{m_handle, POLLOUT, 0};
            // A poll time-out or error tries the next address without changing lastError.
            if (poll(&wait, 1, m_timeLimit ? static_cast<int>(m_timeLimit) : -1) <= 0)
                continue;
        }
        // A blocking socket gets its blocking mode back once connected.
        if (!SetHandleNonBlocking(m_handle, false)) {
            LogSocketError("fcntl", errno);
            continue;
        }
        return ConnectDone(false);
    }
    // Every address failed or the deadline passed.
    return FailConnect(-record->lastError);
}

bool ClsSocket::ConnectDone(bool timedOut)
{
    // A timed-out attempt moves to the next address.
    if (timedOut)
        return ConnectNext();
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the non-blocking connect.
    if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error) {
        m_pendingConnect->lastError = error;
        return ConnectNext();
    }
    uint64_t now = TickCount();
    uint64_t deadline = m_pendingConnect->deadline;
    m_startTick = now;
    // What is left of the deadline bounds the TLS handshake; a deadline already passed gives 1 ms
    // so it cannot turn into no limit.
    m_timeLimit = deadline ? (deadline > now ? static_cast<uint32_t>(deadline - now) : 1) : 0;
    delete m_pendingConnect;
    m_pendingConnect = nullptr;
    if (m_isTls) {
        // For TLS the connection counts as made only after the handshake, which reports through
        // OnConnected.
        if (!StartTlsClient(m_hostName))
            return FailConnect(-1);
        return TlsHandshakeStep(false);
    }
    m_connected = true;
    OnConnected(0);
    return true;
}

// ---- Listen and accept ----

bool ClsSocket::Listen(uint16_t port, bool broadcast, bool reuseAddress)
{
    if (m_handle < 0)
        return false;
    // m_peerAddress and m_peerPort hold the listening address until a datagram arrives.
    m_peerAddress = "0.0.0.0";
    m_peerPort = port;
    // A TLS listener needs the server context before binding.
    if (m_isTls && !PrepareTlsListener())
        return false;
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (m_bindAddress.HasText()) {
            if (!ResolveSocketAddress(m_bindAddress, port, address)) {
                LogSocketError("bind", EADDRNOTAVAIL);
                return false;
            }
            // A bind address of the other family needs a new handle.
            if (address.ss_family != m_family && !CreateHandle(address.ss_family)) {
                LogSocketError("socket", errno);
                return false;
            }
            m_peerAddress = SocketAddressToText(reinterpret_cast<sockaddr*>(&address));
            // The address length follows the resolved family.
            length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        } else if (m_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_any;
            v6->sin6_port = htons(port);
            length = sizeof *v6;
            m_peerAddress = "::";
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
            v4->sin_port = htons(port);
            length = sizeof *v4;
        }
        int on = 1;
        if (reuseAddress && setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            LogSocketError("setsockopt[SO_REUSEADDR]", errno);
            return false;
        }
        // Broadcast is set only on IPv4 sockets.
        if (broadcast && m_family == AF_INET && setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            LogSocketError("setsockopt[SO_BROADCAST]", errno);
            return false;
        }
        if (bind(m_handle, reinterpret_cast<sockaddr*>(&address), length) == 0)
            break;
        int error = errno;
        // A machine without IPv6 refuses the any-address of IPv6: start again on IPv4.
        if (m_family == AF_INET6 && m_bindAddress.IsEmpty() && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) {
            if (!CreateHandle(AF_INET)) {
                LogSocketError("socket", errno);
                return false;
            }
            m_peerAddress = "0.0.0.0";
            continue;
        }
        LogSocketError("bind", error);
        return false;
    }
    // A datagram socket is ready once bound.
    if (!m_stream)
        return true;
    if (listen(m_handle, SOMAXCONN) != 0) {
        LogSocketError("listen", errno);
        return false;
    }
    // No time limit: a listener waits for ever.
    m_startTick = TickCount();
    m_timeLimit = 0;
    SetReadStep(&ClsSocket::ListenStep);
    return true;
}

bool ClsSocket::ListenStep(bool timedOut)
{
    // A listener stays armed for as long as it is open.
    m_startTick = TickCount();
    m_timeLimit = 0;
    SetReadStep(&ClsSocket::ListenStep);
    // Re-armed before OnReadable so the owner may Accept or Close inside it; a Close clears the
    // step again.
    OnReadable(timedOut);
    return true;
}

bool ClsSocket::Accept(ClsSocket& target)
{
    // The target must not be open.
    if (target.m_handle >= 0) {
        LogPrintf(" = error, socket already open\n");
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int handle = accept4(m_handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (handle < 0) {
        int error = errno;
        LogPrintf("\n");
        LogSocketError("accept", error);
        return false;
    }
    target.m_handle = handle;
    target.m_stream = true;
    target.m_family = address.ss_family;
    target.m_peerAddress = SocketAddressToText(reinterpret_cast<sockaddr*>(&address));
    target.m_peerPort = SocketAddressPort(reinterpret_cast<sockaddr*>(&address));
    // The handle from accept4 is blocking, so the flag starts false and SetNonBlocking gives the
    // target the listener's mode.
    target.m_nonBlocking = false;
    if (!target.SetNonBlocking(m_nonBlocking))
        return false;
    target.m_entry = AppendSocketEntry(&target);
    // A TLS listener passes the connection to StartTlsServer, which reports OnConnected before any
    // handshake.
    if (m_isTls)
        return target.StartTlsServer(*this);
    target.m_isTls = false;
    target.m_connected = true;
    target.OnConnected(0);
    return true;
}

// ---- Send and receive ----

bool ClsSocket::Send(const void* buffer, int32_t length, uint32_t timeLimitMs)
{
    // Refuses a closed socket, a negative length, or a null buffer with bytes to send.
    if (m_handle < 0 || length < 0 || (!buffer && length))
        return false;
    m_sendBuffer = static_cast<const char*>(buffer);
    m_sendLength = length;
    m_startTick = TickCount();
    m_timeLimit = timeLimitMs;
    return SendStep(false);
}

bool ClsSocket::SendTo(const void* buffer, int32_t length, const ClsString& address, uint16_t port)
{
    if (m_handle < 0 || length < 0 || (!buffer && length))
        return false;
    sockaddr_storage resolved;
    if (!ResolveSocketAddress(address, port, resolved))
        return false;
    ClsString text = SocketAddressToText(reinterpret_cast<sockaddr*>(&resolved));
    if (text.IsEmpty())
        return false;
    m_sendBuffer = static_cast<const char*>(buffer);
    m_sendLength = length;
    // The destination is kept as text and resolved again in SendStep.
    m_remoteAddress = text;
    m_remotePort = port;
    m_startTick = TickCount();
    m_timeLimit = 0;
    return SendStep(false);
}

bool ClsSocket::SendStep(bool timedOut)
{
    if (timedOut) {
        OnSent(-2);
        return false;
    }
    LimitBlockingWait();
    if (m_isTls && m_tls) {
        ERR_clear_error();
        int n = SSL_write(m_tls, m_sendBuffer, m_sendLength);
        // errno is saved at once because SSL_get_error may change it before TlsFailure reads it.
        int savedErrno = errno;
        if (n > 0) {
            m_sendBuffer = nullptr;
            m_sendLength = 0;
            OnSent(n);
            return true;
        }
        int error = SSL_get_error(m_tls, n);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            // On a blocking handle a want result only comes once the kernel wait ended, so it is
            // reported as the time-out.
            if (!m_nonBlocking)
                return SendStep(true);
            // TLS may need to read before it can write, so the step waits for whichever readiness
            // the library named; -1 tells the owner the send is pending.
            if (error == SSL_ERROR_WANT_WRITE)
                SetWriteStep(&ClsSocket::SendStep);
            else
                SetReadStep(&ClsSocket::SendStep);
            OnSent(-1);
            return true;
        }
        errno = savedErrno;
        OnSent(TlsFailure("SSL_write", error));
        return false;
    }
    ssize_t n;
    if (m_connected) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
        n = send(m_handle, m_sendBuffer, static_cast<size_t>(m_sendLength), MSG_NOSIGNAL);
    } else {
        sockaddr_storage destination;
        // An unconnected socket sends a datagram to the address stored by SendTo.
        if (!ResolveSocketAddress(m_remoteAddress, m_remotePort, destination))
            return false;
        socklen_t length = destination.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (m_family == AF_INET6 && destination.ss_family == AF_INET) {
            // A dual-stack socket reaches IPv4 peers through their IPv4-mapped address.
            sockaddr_in v4;
            memcpy(&v4, &destination, sizeof v4);
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = v4.sin_port;
            // Builds ::ffff:a.b.c.d: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
            mapped.sin6_addr.s6_addr[10] = 0xFF;
            mapped.sin6_addr.s6_addr[11] = 0xFF;
            memcpy(mapped.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
            memset(&destination, 0, sizeof destination);
            memcpy(&destination, &mapped, sizeof mapped);
            length = sizeof mapped;
        }
        n = sendto(m_handle, m_sendBuffer, static_cast<size_t>(m_sendLength), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&destination), length);
    }
    // A plain send may take fewer bytes than asked; OnSent gets that count and the buffer is
    // forgotten, so the owner sends the rest.
    if (n >= 0) {
        m_sendBuffer = nullptr;
        m_sendLength = 0;
        OnSent(static_cast<int32_t>(n));
        return true;
    }
    int error = errno;
    if (WouldBlock(error)) {
        if (!m_nonBlocking)
            return SendStep(true);
        SetWriteStep(&ClsSocket::SendStep);
        OnSent(-1);
        return true;
    }
    LogSocketError("send", error);
    OnSent(SocketErrorResult(error));
    return false;
}

bool ClsSocket::Receive(void* buffer, int32_t length, uint32_t timeLimitMs)
{
    if (m_handle < 0 || length < 0 || (!buffer && length))
        return false;
    m_receiveBuffer = static_cast<char*>(buffer);
    m_receiveLength = length;
    m_startTick = TickCount();
    m_timeLimit = timeLimitMs;
    return ReceiveStep(false);
}

bool ClsSocket::ReceiveStep(bool timedOut)
{
    if (timedOut) {
        // A connected socket reports the time-out; during a graceful close or on an unconnected
        // socket it closes instead.
        if (m_connected) {
            OnReceived(-2);
            return false;
        }
        Close();
        OnClosed(-2);
        return false;
    }
    for (;;) {
        // During a graceful close without a buffer of the owner's, what still arrives
        // is read and dropped until the end of the stream.
        bool drain = m_shuttingDown && (!m_receiveBuffer || m_receiveLength == 0);
        char* buffer = drain ? g_drainBuffer : m_receiveBuffer;
        int length = drain ? static_cast<int>(sizeof g_drainBuffer) : m_receiveLength;
        LimitBlockingWait();
        if (m_isTls && m_tls) {
            ERR_clear_error();
            int n = SSL_read(m_tls, buffer, length);
            int savedErrno = errno;
            if (n > 0) {
                // Drained bytes are dropped and reading goes on.
                if (drain)
                    continue;
                m_receiveBuffer = nullptr;
                m_receiveLength = 0;
                OnReceived(n);
                return true;
            }
            int error = SSL_get_error(m_tls, n);
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                if (!m_nonBlocking)
                    return ReceiveStep(true);
                if (error == SSL_ERROR_WANT_WRITE)
                    SetWriteStep(&ClsSocket::ReceiveStep);
                else
                    SetReadStep(&ClsSocket::ReceiveStep);
                // A drain that must wait reports nothing to the owner.
                if (!drain)
                    OnReceived(-1);
                return true;
            }
            // The peer's close_notify starts the local side of the TLS close.
            if (error == SSL_ERROR_ZERO_RETURN)
                return ShutdownStep(false);
            errno = savedErrno;
            int32_t code = TlsFailure("SSL_read", error);
            // During a graceful close a failure ends the socket; otherwise the owner hears it as a
            // receive error.
            if (m_shuttingDown) {
                Close();
                OnClosed(code);
            } else {
                OnReceived(code);
            }
            return false;
        }
        ssize_t n;
        // Shutdown clears m_connected, so a closing stream still reads with recv.
        if (m_connected || m_shuttingDown) {
            n = recv(m_handle, buffer, static_cast<size_t>(length), 0);
        } else {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            n = recvfrom(m_handle, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
            // The sender of each datagram becomes the peer address.
            if (n >= 0 && fromLength > 0) {
                m_peerAddress = SocketAddressToText(reinterpret_cast<sockaddr*>(&from));
                m_peerPort = SocketAddressPort(reinterpret_cast<sockaddr*>(&from));
            }
        }
        if (n > 0) {
            if (drain)
                continue;
            m_receiveBuffer = nullptr;
            m_receiveLength = 0;
            OnReceived(static_cast<int32_t>(n));
            return true;
        }
        // Plain TCP trace: an end seen while connected makes ShutdownStep send FIN and read again;
        // the next 0 finds m_shuttingDown set and closes with OnClosed(0).
        if (n == 0 && m_stream) {
            // The peer ended the stream: answer it and close (reported by OnClosed).
            return ShutdownStep(false);
        }
        // An empty datagram is reported as 0 bytes.
        if (n == 0) {
            m_receiveBuffer = nullptr;
            m_receiveLength = 0;
            OnReceived(0);
            return true;
        }
        int error = errno;
        if (WouldBlock(error)) {
            if (!m_nonBlocking)
                return ReceiveStep(true);
            SetReadStep(&ClsSocket::ReceiveStep);
            if (!drain)
                OnReceived(-1);
            return true;
        }
        LogSocketError("receive", error);
        if (m_shuttingDown) {
            Close();
            OnClosed(SocketErrorResult(error));
        } else {
            OnReceived(SocketErrorResult(error));
        }
        return false;
    }
}

// ---- Graceful shut-down ----

void ClsSocket::Shutdown(uint32_t timeLimitMs)
{
    // Without a connection the handle is just closed, with no report.
    if (!m_connected) {
        Close();
        return;
    }
    // Clearing m_connected routes later time-outs and errors to OnClosed.
    m_connected = false;
    m_startTick = TickCount();
    m_timeLimit = timeLimitMs;
    ShutdownStep(false);
}

bool ClsSocket::ShutdownStep(bool timedOut)
{
    if (timedOut) {
        Close();
        OnClosed(-2);
        return false;
    }
    for (int calls = 0; m_isTls && m_tls; ++calls) {
        m_shuttingDown = true;
        LimitBlockingWait();
        ERR_clear_error();
        int result = SSL_shutdown(m_tls);
        int savedErrno = errno;
        if (result == 1) {
            // Both close_notify alerts exchanged: what follows is the plain close.
            FreeTls();
            // Cleared so the plain close below sends FIN and drains.
            m_shuttingDown = false;
            break;
        }
        // 0 on the first call means our close_notify went out and the peer's has not arrived; one
        // more call may already read it.
        if (result == 0 && calls == 0)
            continue;
        // A second 0 waits for the peer's alert as a read.
        int error = result == 0 ? SSL_ERROR_WANT_READ : SSL_get_error(m_tls, result);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            if (!m_nonBlocking)
                return ShutdownStep(true);
            if (error == SSL_ERROR_WANT_WRITE)
                SetWriteStep(&ClsSocket::ShutdownStep);
            else
                SetReadStep(&ClsSocket::ShutdownStep);
            return true;
        }
        errno = savedErrno;
        int32_t code = TlsFailure("SSL_shutdown", error);
        Close();
        OnClosed(code);
        return false;
    }
    // Reached with the flag set only when the plain close already sent FIN and the read side then
    // saw the end.
    if (m_shuttingDown) {
        Close();
        OnClosed(0);
        return true;
    }
    // Half-closes: stops sending but keeps reading until the peer ends too.
    if (shutdown(m_handle, SHUT_WR) != 0) {
        int error = errno;
        LogSocketError("shutdown", error);
        Close();
        OnClosed(SocketErrorResult(error));
        return false;
    }
    // ReceiveStep now drains to the end of the stream, which calls back here to close.
    m_shuttingDown = true;
    return ReceiveStep(false);
}

// ---- TLS ----

int32_t ClsSocket::TlsFailure(const char* name, int sslError)
{
    // SSL_ERROR_SYSCALL with errno 0 is an end of stream without close_notify and yields 0.
    if (sslError == SSL_ERROR_SYSCALL) {
        int error = errno;
        LogSocketError(name, error);
        ERR_clear_error();
        return error ? SocketErrorResult(error) : 0;
    }
    return LogTlsError(name);
}

bool ClsSocket::StartTlsClient(const ClsString& host)
{
    if (host.IsEmpty() || HasEmbeddedNul(host))
        return false;
    SSL_CTX* context = ClientTlsContext();
    if (!context)
        return false;
    // An earlier session object is freed first.
    if (m_tls)
        SSL_free(m_tls);
    m_tls = SSL_new(context);
    if (!m_tls)
        return false;
    // Trust comes from m_trustText rather than the context's own store.
    X509_STORE* store = BuildTrustStore(m_trustText);
    if (!store)
        return false;
    int attached = SSL_set1_verify_cert_store(m_tls, store);
    // SSL_set1_verify_cert_store takes its own reference, so the local one is released here either
    // way.
    X509_STORE_free(store);
    if (attached != 1 || !AttachTlsTransport(m_tls, m_handle))
        return false;
    X509_VERIFY_PARAM* parameters = SSL_get0_param(m_tls);
    // Wildcards must cover a whole label: "*.example.com" may match, "w*.example.com" may not.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // a2i_IPADDRESS serves only to test whether the host is a literal address.
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.Text())) {
        // An address is checked against the certificate's IP entries and gets no SNI.
        ASN1_OCTET_STRING_free(ip);
        if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.Text()) != 1)
            return false;
    } else {
        // Clears the error left by the failed address parse.
        ERR_clear_error();
        // A name is checked against the certificate's names and sent as SNI.
        if (SSL_set1_host(m_tls, host.Text()) != 1 || SSL_set_tlsext_host_name(m_tls, host.Text()) != 1)
            return false;
    }
    SSL_set_connect_state(m_tls);
    return true;
}

bool ClsSocket::TlsHandshakeStep(bool timedOut)
{
    return TlsHandshake(timedOut, false);
}

bool ClsSocket::TlsUpgradeStep(bool timedOut)
{
    return TlsHandshake(timedOut, true);
}

bool ClsSocket::TlsHandshake(bool timedOut, bool upgrade)
{
    bool ok = false;
    if (!timedOut) {
        LimitBlockingWait();
        ERR_clear_error();
        int result = SSL_connect(m_tls);
        if (result == 1) {
            // Success also needs a peer certificate that verified as X509_V_OK.
            ok = SSL_get0_peer_certificate(m_tls) && SSL_get_verify_result(m_tls) == X509_V_OK;
        } else {
            int error = SSL_get_error(m_tls, result);
            // A blocking handle only gives these once its time limit has passed.
            if (m_nonBlocking && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
                // The same kind of step is re-armed so the result still reaches OnTlsStarted or
                // OnConnected as it started.
                Step step = upgrade ? &ClsSocket::TlsUpgradeStep : &ClsSocket::TlsHandshakeStep;
                if (error == SSL_ERROR_WANT_READ)
                    SetReadStep(step);
                else
                    SetWriteStep(step);
                return true;
            }
        }
        ERR_clear_error();
    }
    if (!ok) {
        // Any failure or time-out closes the socket and reports -1.
        Close();
        if (upgrade)
            OnTlsStarted(-1);
        else
            OnConnected(-1);
        return false;
    }
    // Data may flow only after the handshake.
    m_connected = true;
    if (upgrade)
        OnTlsStarted(0);
    else
        OnConnected(0);
    return true;
}

bool ClsSocket::UpgradeToTls(const ClsString& host, uint32_t timeLimitMs)
{
    if (!m_connected)
        return false;
    // Already TLS: accepted only for the same host, with no new handshake.
    if (m_isTls)
        return host == m_hostName;
    if (host.IsEmpty())
        return false;
    // m_connected stays false until the handshake ends; on failure Close drops the user count
    // again.
    AddTlsUser();
    m_connected = false;
    m_isTls = true;
    m_hostName = host;
    m_startTick = TickCount();
    m_timeLimit = timeLimitMs;
    if (!StartTlsClient(host)) {
        Close();
        OnTlsStarted(-1);
        return false;
    }
    return TlsUpgradeStep(false);
}

bool ClsSocket::PrepareTlsListener()
{
    // One server context, registered under an empty name, serves every listener; it is built from
    // the data-folder files on first use.
    SSL_CTX* context = FindServerTlsContext(ClsString());
    if (!context) {
        ClsString keyFile = ServerPrivateKeyFile(ClsString());
        ClsString chainFile = ServerCertificateFile(ClsString());
        context = CreateServerTlsContext(chainFile, keyFile);
        if (!context)
            return false;
        if (!RegisterServerTlsContext(ClsString(), context)) {
            LogTlsError("s_SSLContextServer.Insert");
            // A context that could not be registered is freed here.
            SSL_CTX_free(context);
            return false;
        }
    }
    // Only an existing session object is moved to the context.
    if (m_tls && !SSL_set_SSL_CTX(m_tls, context)) {
        LogTlsError("SSL_set_SSL_CTX");
        return false;
    }
    return true;
}

bool ClsSocket::StartTlsServer(ClsSocket&)
{
    // Counted as a TLS user first so Close drops the count even if setup below fails.
    AddTlsUser();
    m_isTls = true;
    SSL_CTX* context = FindServerTlsContext(ClsString());
    if (!context) {
        LogPrintf("%s() failed\n", "s_SSLContextServer.Lookup(\"\")");
        return false;
    }
    m_tls = SSL_new(context);
    if (!m_tls) {
        LogTlsError("SSL_new");
        return false;
    }
    if (!AttachTlsTransport(m_tls, m_handle)) {
        LogTlsError("SSL_set_fd");
        return false;
    }
    // OpenSSL runs the server handshake inside the first TLS read or write.
    SSL_set_accept_state(m_tls);
    m_connected = true;
    OnConnected(0);
    return true;
}
