#pragma once
// The process-wide TLS state of the sockets: the user count that starts OpenSSL and
// releases its contexts, the shared client context (TLS 1.2 at least, peer verified),
// the server contexts of TLS listeners, and the per-connection trust store.

#include "foundation/ClsString.h"

#include <cstdint>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

// Counts a TLS socket; the first starts OpenSSL. Dropping the last frees the client
// context and every server context.
void AddTlsUser();
void DropTlsUser();
int32_t TlsUserCount();

// The shared client context, made on first use; null when it cannot be made.
SSL_CTX* ClientTlsContext();

// A trust store from PEM text; empty text loads the file named by SSL_CERT_FILE, or
// OpenSSL's default paths when that is unset. Null on failure: a text with any
// certificate that cannot be added, or with none, fails as a whole.
X509_STORE* BuildTrustStore(const ClsString& pem);

// A server context from a certificate chain file and a private key file. Both must be
// absolute paths of regular files that only their owner can read or write; they are
// read through one descriptor each (no link is followed). Null on failure.
SSL_CTX* CreateServerTlsContext(const ClsString& chainFile, const ClsString& keyFile);
// The server context registered for a host name, or null.
SSL_CTX* FindServerTlsContext(const ClsString& host);
bool RegisterServerTlsContext(const ClsString& host, SSL_CTX* context);

// Gives the TLS object a transport over the socket handle whose sends never raise
// SIGPIPE.
bool AttachTlsTransport(SSL* tls, int handle);

// Logs "%s() failed; SSL error = %lu:%s\n" with the first queued error and returns
// that error as a negative result code (an errno value for system errors).
int32_t LogTlsError(const char* name);
// The text of the first queued error, or "" when none is queued; the queue is cleared.
ClsString TakeTlsErrorText();
