/*
 * Holds the OpenSSL state that every TLS socket shares: a user count that starts the library and
 * frees the contexts when it falls to zero, one client context made on demand, a map of server
 * contexts by host name, and a small round-robin cache of trust stores. Server contexts are built
 * from owner-only files that are read into memory and parsed from PEM there. Each connection gets
 * a custom BIO that sends and receives on the socket handle, which is stored as the BIO's data
 * pointer. The error helpers turn the first queued OpenSSL error into a log line, a text or a
 * negative result code.
 */
#include "net/TlsContexts.h"

#include "foundation/ClsMap.h"
#include "foundation/LogFile.h"
#include "net/ClsSocket.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// AddTlsUser raises this count and DropTlsUser lowers it, but only while it is above zero.
int32_t g_tlsUsers = 0;
SSL_CTX* g_clientContext = nullptr;
// Server contexts keyed by host name; they are freed and emptied together with the client context
// when the last TLS user drops.
ClsMap<ClsString, SSL_CTX*> s_SSLContextServer;

// Key and certificate files larger than this are refused.
constexpr off_t kMaxServerFileSize = 1 << 20;

// AttachTlsTransport stored the handle as an integer cast to the data pointer; this casts it back.
int TransportHandle(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// These errors mean the call may succeed later, so the BIO reports a retry instead of a hard
// failure.
bool ShouldRetry(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS;
}

int TransportWrite(BIO* bio, const char* data, int length)
{
    // Clearing first keeps a retry flag from an earlier call out of this result.
    BIO_clear_retry_flags(bio);
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = send(TransportHandle(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // With the retry flag set, OpenSSL reports a want-write condition; any other error returns -1
    // with no flag.
    if (n < 0 && ShouldRetry(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int TransportRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    ssize_t n = recv(TransportHandle(bio), data, static_cast<size_t>(length), 0);
    // A zero-byte read marks end of input, which TransportControl then reports for BIO_CTRL_EOF.
    if (n < 0 && ShouldRetry(errno))
        BIO_set_retry_read(bio);
    else if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(n);
}

long TransportControl(BIO* bio, int command, long, void* argument)
{
    // Only flush, EOF and get-fd are answered; every other command gets 0, meaning it is not
    // supported.
    switch (command) {
    case BIO_CTRL_FLUSH:
        // Nothing is buffered here, so a flush always succeeds.
        return 1;
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    case BIO_C_GET_FD:
        if (argument)
            *static_cast<int*>(argument) = TransportHandle(bio);
        return TransportHandle(bio);
    default:
        return 0;
    }
}

// A socket transport like OpenSSL's own, but sending with MSG_NOSIGNAL.
BIO_METHOD* TransportMethod()
{
    // The method is built once on first use; if it cannot be made, AttachTlsTransport fails on
    // every call.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "lumenary socket");
        if (m) {
            BIO_meth_set_write(m, TransportWrite);
            BIO_meth_set_read(m, TransportRead);
            BIO_meth_set_ctrl(m, TransportControl);
        }
        return m;
    }();
    return method;
}

// Runs when the last TLS user drops; the cached trust stores are left alone.
void FreeContexts()
{
    if (g_clientContext) {
        SSL_CTX_free(g_clientContext);
        g_clientContext = nullptr;
    }
    s_SSLContextServer.ForEach([](const ClsString&, SSL_CTX*& context) { SSL_CTX_free(context); });
    s_SSLContextServer.Clear();
}

// Reads a server file that only its owner may read, through one descriptor.
bool ReadOwnerOnlyFile(const ClsString& path, ClsString& content, ClsString& problem)
{
    // Relative paths are refused, so the file that is read does not depend on the working
    // directory.
    if (path.IsEmpty() || path.Text()[0] != '/') {
        problem.Format("%s: not an absolute path", path.Text());
        return false;
    }
    // O_NOFOLLOW fails when the last path component is a symbolic link. The checks below then use
    // this same descriptor, so the file that is checked is the file that is read.
    int fd = open(path.Text(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem.Format("%s: cannot open (error %d)", path.Text(), errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    // For example, mode 0640 gives 0640 & 077 = 040, which is not zero, so a group-readable file
    // is refused.
    if (!ok || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0
        || info.st_size > kMaxServerFileSize) {
        problem.Format("%s: not a regular file of mode 0600 owned by this user", path.Text());
        close(fd);
        return false;
    }
    char* buffer = content.Allocate(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // The loop reads until it has the size that fstat reported; a zero or failing read stops it
    // early, and the size check below then fails.
    while (buffer && done < static_cast<size_t>(info.st_size)) {
        ssize_t n = read(fd, buffer + done, static_cast<size_t>(info.st_size) - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (!buffer || done != static_cast<size_t>(info.st_size)) {
        problem.Format("%s: read failed", path.Text());
        return false;
    }
    buffer[done] = 0;
    content = ClsString::FromBytes(buffer, done);
    return true;
}

// The first PEM certificate becomes the leaf and each one after it a chain certificate; the result
// is false when there is no leaf or any step fails.
bool UseCertificateChain(SSL_CTX* context, const ClsString& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.Text(), static_cast<int>(pem.Length()));
    if (!bio)
        return false;
    bool ok = false;
    // The context takes its own reference to the leaf, so the local one is freed right away.
    if (X509* leaf = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)) {
        ok = SSL_CTX_use_certificate(context, leaf) == 1;
        X509_free(leaf);
        while (ok) {
            X509* issuer = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            if (!issuer) {
                ERR_clear_error(); // the end of the data
                break;
            }
            // On success add0 takes ownership of the issuer, so it is freed here only when it was
            // refused.
            ok = SSL_CTX_add0_chain_cert(context, issuer) == 1;
            if (!ok)
                X509_free(issuer);
        }
    }
    BIO_free(bio);
    return ok;
}

// Parses a PEM private key with no password callback given, then installs it; the context keeps
// its own reference.
bool UsePrivateKey(SSL_CTX* context, const ClsString& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.Text(), static_cast<int>(pem.Length()));
    if (!bio)
        return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return false;
    bool ok = SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    return ok;
}

// Parsing a bundle of public roots takes tens of milliseconds, longer than a whole
// loopback handshake, so a store built from one source is kept and shared for as long
// as that source stays the same: the same text, or the same file (path, identity,
// size and times). A change of the text or a rewrite of the file builds a new one.
struct TrustSource {
    // kDefault stands for OpenSSL's built-in file and folder, used when neither text nor
    // SSL_CERT_FILE is given.
    enum Kind { kText, kFile, kDefault } kind = kText;
    ClsString text; // the PEM text, or the file's path
    // Filled only for the file kinds; SameFile compares it to tell an unchanged file from a
    // rewritten one.
    struct stat info {};
};

struct CachedStore {
    TrustSource source;
    X509_STORE* store = nullptr;
};

// The slots are reused in turn, so a fifth distinct source replaces the oldest of the four.
constexpr size_t kCachedStores = 4;
CachedStore g_cachedStores[kCachedStores];
size_t g_nextCachedStore = 0;

// Device and inode catch a replaced file; size and the modification and change times catch a
// rewrite in place.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Fails only when the file named by SSL_CERT_FILE cannot be stat'ed; a missing default file still
// passes.
bool DescribeTrustSource(const ClsString& pem, TrustSource& source)
{
    if (pem.HasText()) {
        source.kind = TrustSource::kText;
        source.text = pem;
        return true;
    }
    const char* file = getenv("SSL_CERT_FILE");
    if (file && *file) {
        source.kind = TrustSource::kFile;
        source.text = file;
    } else {
        source.kind = TrustSource::kDefault;
        source.text = X509_get_default_cert_file();
    }
    // A missing default file still leaves the default folder of hashed certificates.
    if (stat(source.text.Text(), &source.info) != 0)
        return source.kind == TrustSource::kDefault;
    return true;
}

X509_STORE* FindCachedStore(const TrustSource& source)
{
    for (CachedStore& cached : g_cachedStores) {
        // A text source matches on the PEM text alone; a file source must also match its stat
        // data.
        if (!cached.store || cached.source.kind != source.kind || cached.source.text != source.text)
            continue;
        if (source.kind != TrustSource::kText && !SameFile(cached.source.info, source.info))
            continue;
        // The caller gets its own reference and frees it, while the cache keeps its own.
        X509_STORE_up_ref(cached.store);
        return cached.store;
    }
    return nullptr;
}

void CacheStore(const TrustSource& source, X509_STORE* store)
{
    // Round robin: after slot 3 comes slot 0, since (3 + 1) % 4 is 0.
    CachedStore& slot = g_cachedStores[g_nextCachedStore];
    g_nextCachedStore = (g_nextCachedStore + 1) % kCachedStores;
    // Drops the cache's reference to the store being replaced; freeing an empty slot's null store
    // does nothing.
    X509_STORE_free(slot.store);
    slot.source = source;
    slot.store = store;
    // The cache and the caller each hold one reference, so either can free theirs first.
    X509_STORE_up_ref(store);
}

} // namespace

void AddTlsUser()
{
    // Only the first user starts the library; later users are just counted.
    if (g_tlsUsers++ == 0) {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
}

void DropTlsUser()
{
    // A count already at zero stays there, so an extra drop cannot free the contexts twice.
    if (g_tlsUsers > 0 && --g_tlsUsers == 0)
        FreeContexts();
}

int32_t TlsUserCount()
{
    return g_tlsUsers;
}

// The context is made once and kept until the last TLS user drops. A failed attempt caches
// nothing, so the next call tries again.
SSL_CTX* ClientTlsContext()
{
    if (g_clientContext)
        return g_clientContext;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // No callback is given, so a failed peer check makes the handshake fail.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    g_clientContext = context;
    return context;
}

X509_STORE* BuildTrustStore(const ClsString& pem)
{
    TrustSource source;
    if (!DescribeTrustSource(pem, source))
        return nullptr;
    // A cache hit returns an extra reference to the shared store without parsing anything.
    if (X509_STORE* cached = FindCachedStore(source))
        return cached;
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    bool ok = false;
    if (source.kind == TrustSource::kFile) {
        ok = X509_STORE_load_file(store, source.text.Text()) == 1;
    } else if (source.kind == TrustSource::kDefault) {
        ok = X509_STORE_set_default_paths(store) == 1;
    } else if (pem.Length() <= INT_MAX) {
        BIO* bio = BIO_new_mem_buf(pem.Text(), static_cast<int>(pem.Length()));
        if (bio) {
            int added = 0;
            bool failed = false;
            // Clearing first ensures the error checked after the loop comes from this parse.
            ERR_clear_error();
            while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                if (X509_STORE_add_cert(store, certificate) != 1)
                    failed = true;
                X509_free(certificate);
                // Counts every certificate read, including any that could not be added; those
                // already set failed.
                ++added;
            }
            // Reading stops at the first block that is not a certificate: only the
            // end of the text ("no start line") is a clean stop.
            unsigned long last = ERR_peek_last_error();
            if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
                failed = true;
            BIO_free(bio);
            ok = !failed && added > 0;
        }
    }
    // Leaves no parse errors queued for the next caller, whatever the outcome.
    ERR_clear_error();
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    // Only a store that loaded is cached; a failed source is tried again on the next call.
    CacheStore(source, store);
    return store;
}

SSL_CTX* CreateServerTlsContext(const ClsString& chainFile, const ClsString& keyFile)
{
    // Emptied first so that the logged text names this call's failure.
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        LogPrintf("Cannot create server TLS context: %s\n", TakeTlsErrorText().Text());
        return nullptr;
    }
    ClsString chain, key, problem;
    // The key file is read only if the chain file succeeded, so problem names the first file that
    // failed.
    bool ok = ReadOwnerOnlyFile(chainFile, chain, problem) && ReadOwnerOnlyFile(keyFile, key, problem);
    if (ok) {
        ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 && UseCertificateChain(context, chain)
             && UsePrivateKey(context, key) && SSL_CTX_check_private_key(context) == 1;
        if (!ok)
            problem = TakeTlsErrorText();
    }
    if (!ok) {
        LogPrintf("Cannot load server TLS certificate/key pair: %s\n", problem.Text());
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

SSL_CTX* FindServerTlsContext(const ClsString& host)
{
    // Returns the stored pointer without taking a new reference; the map still owns the context.
    SSL_CTX** context = s_SSLContextServer.Find(host);
    return context ? *context : nullptr;
}

bool RegisterServerTlsContext(const ClsString& host, SSL_CTX* context)
{
    return s_SSLContextServer.Set(host, context);
}

bool AttachTlsTransport(SSL* tls, int handle)
{
    BIO_METHOD* method = TransportMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio)
        return false;
    // The handle is carried in the data pointer, and TransportHandle reads it back.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
    BIO_set_init(bio, 1);
    // One BIO serves both directions, and the TLS object takes ownership of it.
    SSL_set_bio(tls, bio, bio);
    return true;
}

int32_t LogTlsError(const char* name)
{
    // Takes the earliest queued error; the rest are cleared below.
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    LogPrintf("%s() failed; SSL error = %lu:%s\n", name, code, text);
    if (code == 0)
        return -EPROTO;
    // A system error carries its errno value as the reason, and SocketErrorResult maps that to a
    // result.
    if (ERR_SYSTEM_ERROR(code))
        return SocketErrorResult(ERR_GET_REASON(code));
    // Other codes are masked to 31 bits so that the negated value stays a negative int32.
    return -static_cast<int32_t>(code & 0x7FFFFFFF);
}

ClsString TakeTlsErrorText()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return ClsString();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return ClsString(text);
}
