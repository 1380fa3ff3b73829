#pragma once
// The program's one socket class: TCP or UDP, IPv4 or dual-stack IPv6, blocking or
// non-blocking, optionally carrying TLS. Every network user derives from it or holds
// one. A non-blocking socket never waits inside an operation: each call takes one step
// and, when the system would block, stores a continuation that the socket poll pass
// (ClsSocketWatcher) runs on the core thread once the handle is ready or the wait's
// time limit has passed. Results come back through the virtual event operations.
//
// Result values: byte counts above 0; -1 while a step waits for readiness (a progress
// notice, the real result follows); -2 a time-out; other negative values are negated
// errno values or, for TLS calls, negated OpenSSL error codes. All sockets belong to
// the core thread.

#include "foundation/ClsString.h"

#include <cstdint>

typedef struct ssl_st SSL;
struct SocketListEntry;

class ClsSocket {
public:
    // A continuation: called with the timed-out flag; its result is not read.
    using Step = bool (ClsSocket::*)(bool timedOut);

    ClsSocket();
    virtual ~ClsSocket();
    ClsSocket(const ClsSocket&) = delete;
    ClsSocket& operator=(const ClsSocket&) = delete;

    // Event operations. OnConnected: 0, or -1 / a negated error of the last address
    // tried. OnTlsStarted: 0 or -1. OnClosed: 0 clean, -2 time-out, else an error.
    virtual void OnConnected(int32_t result) = 0;
    virtual void OnTlsStarted(int32_t result) = 0;
    virtual void OnReadable(bool timedOut) = 0;
    virtual void OnSent(int32_t result) = 0;
    virtual void OnReceived(int32_t result) = 0;
    virtual void OnClosed(int32_t result) = 0;
    // Certificate chain and private key of a TLS listener for a host name: absolute
    // paths of files readable by the owner only. The base gives "fullchain.pem" and
    // "privkey.pem" in the data folder (nothing while the data folder is unset).
    virtual ClsString ServerCertificateFile(const ClsString& host);
    virtual ClsString ServerPrivateKeyFile(const ClsString& host);

    // Creates the handle (false when one exists). Stream sockets and dual-stack
    // datagram sockets try IPv6 first, then IPv4.
    bool Open(bool useTls, bool nonBlocking, bool stream, bool dualStack);
    // Starts a connect to each address of host in turn; the outcome arrives through
    // OnConnected. False at once (no event) when refused; otherwise whether the
    // connection is still in progress or made.
    bool Connect(const ClsString& host, uint16_t port, uint32_t timeLimitMs);
    // Binds to the any-address (or the bind address) and, for a stream, listens.
    bool Listen(uint16_t port, bool broadcast, bool reuseAddress);
    // Accepts a pending connection into a socket that has no handle.
    bool Accept(ClsSocket& target);
    // One step at once; the outcome arrives through OnSent / OnReceived. The buffer
    // stays the caller's and must live until the final result. A blocking socket waits
    // inside the call for at most the time limit (0 = no limit), then reports -2.
    bool Send(const void* buffer, int32_t length, uint32_t timeLimitMs);
    bool Receive(void* buffer, int32_t length, uint32_t timeLimitMs);
    // One datagram to a numeric address; no time limit.
    bool SendTo(const void* buffer, int32_t length, const ClsString& address, uint16_t port);
    // Graceful close: sends the end of the stream, reads what the peer still sends
    // until it ends too, then closes and reports OnClosed.
    void Shutdown(uint32_t timeLimitMs);
    // Immediate close without any event.
    bool Close();
    // Switches an open plain connection (a proxy tunnel) to TLS; reports OnTlsStarted.
    bool UpgradeToTls(const ClsString& host, uint32_t timeLimitMs);
    bool SetNonBlocking(bool nonBlocking);

    // Address a listener binds to: "" (the default) is the any-address of the family.
    void SetBindAddress(const ClsString& address) { m_bindAddress = address; }
    // PEM certificates trusted by this socket; empty means the bundle file.
    void SetTrustText(const ClsString& pem) { m_trustText = pem; }

    int Handle() const { return m_handle; }
    bool HasHandle() const { return m_handle >= 0; }
    bool IsStream() const { return m_stream; }
    int32_t Family() const { return m_family; }
    bool IsTls() const { return m_isTls; }
    bool IsNonBlocking() const { return m_nonBlocking; }
    bool IsConnected() const { return m_connected; }
    bool IsShuttingDown() const { return m_shuttingDown; }
    bool IsConnecting() const { return m_pendingConnect != nullptr; }
    bool HasWriteStep() const { return m_writeStep != nullptr; }
    bool HasReadStep() const { return m_readStep != nullptr; }
    const ClsString& RemoteAddress() const { return m_remoteAddress; }
    uint16_t RemotePort() const { return m_remotePort; }
    const ClsString& PeerAddress() const { return m_peerAddress; }
    uint16_t PeerPort() const { return m_peerPort; }
    const ClsString& HostName() const { return m_hostName; }
    const ClsString& TrustText() const { return m_trustText; }
    // The port the handle is bound to (0 when unknown), read from the system.
    uint16_t LocalPort() const;

private:
    friend class ClsSocketWatcher;
    struct ConnectRecord;

    bool CreateHandle(int family);
    void MoveToListEnd();
    void SetWriteStep(Step step);
    void SetReadStep(Step step);
    // Runs a continuation for the poll pass: clears it, restarts the wait clock.
    void RunWriteStep(bool timedOut, uint64_t now);
    void RunReadStep(bool timedOut, uint64_t now);
    bool IsTimedOut(uint64_t now) const;
    void LimitBlockingWait();

    bool ConnectNext();
    bool ConnectDone(bool timedOut);
    bool ListenStep(bool timedOut);
    bool SendStep(bool timedOut);
    bool ReceiveStep(bool timedOut);
    bool ShutdownStep(bool timedOut);
    bool FailConnect(int32_t result);

    // TLS (the client object, the handshake continuations, listener and accept set-up).
    bool StartTlsClient(const ClsString& host);
    bool TlsHandshakeStep(bool timedOut);
    bool TlsUpgradeStep(bool timedOut);
    bool TlsHandshake(bool timedOut, bool upgrade);
    bool PrepareTlsListener();
    bool StartTlsServer(ClsSocket& listener);
    void FreeTls();
    int32_t TlsFailure(const char* name, int sslError);

    ConnectRecord* m_pendingConnect = nullptr;
    bool m_stream = true;
    int32_t m_family;
    int m_handle = -1;
    SSL* m_tls = nullptr;
    bool m_isTls = false;
    bool m_nonBlocking = false;
    bool m_connected = false;
    bool m_shuttingDown = false;
    Step m_writeStep = nullptr;
    Step m_readStep = nullptr;
    uint64_t m_startTick = 0;
    uint32_t m_timeLimit = 0;
    const char* m_sendBuffer = nullptr;
    char* m_receiveBuffer = nullptr;
    int32_t m_sendLength = 0;
    int32_t m_receiveLength = 0;
    ClsString m_remoteAddress = "0.0.0.0";
    ClsString m_peerAddress = "0.0.0.0";
    uint16_t m_remotePort = 0;
    uint16_t m_peerPort = 0;
    ClsString m_hostName;
    ClsString m_trustText;
    ClsString m_bindAddress;
    SocketListEntry* m_entry = nullptr;
};

// A failed call's errno as a result value. Values that would read as the -1 (waiting)
// or -2 (time-out) results become -EIO.
int32_t SocketErrorResult(int error);
