/*
 * Tests TLS on the socket class against a test certificate authority that the suite creates once.
 * Clients connect either to an external OpenSslServer or to the program's own TLS listener, and
 * the tests check name verification, SNI, the version floor and the trust source: explicit text,
 * the SSL_CERT_FILE file, or the built-in root bundle. They also cover data exchange, close_notify
 * shutdown and blocking time limits. TlsUserCount is checked at 0 after sockets are gone.
 */
#include "NetTestSupport.h"
#include "TlsTestFixtures.h"

#include "foundation/ProgramGlobals.h"
#include "net/TlsContexts.h"
#include "net/ClsSocketWatcher.h"
#include "net/TrustBundle.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ClsSocketTlsTest : public ::testing::Test {
protected:
    // The CA and its server certificates are made once for the whole suite. If the CA is not
    // valid, nothing is issued and SetUp fails each test.
    static void SetUpTestSuite()
    {
        s_ca = new TestCertificateAuthority;
        if (!s_ca->IsValid())
            return;
        s_good = s_ca->Issue("good", "DNS:localhost,IP:127.0.0.1");
        s_wrongName = s_ca->Issue("wrongname", "DNS:other.test");
        s_partialWildcard = s_ca->Issue("partial", "DNS:w*.example.test");
        s_wildcard = s_ca->Issue("wildcard", "DNS:*.example.test");
        // The two negative arguments set a validity period that has already ended, which the
        // expired case relies on.
        s_expired = s_ca->Issue("expired", "DNS:localhost,IP:127.0.0.1", -30, -1);
    }
    static void TearDownTestSuite()
    {
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ca && s_ca->IsValid()); }

    static TestCertificateAuthority* s_ca;
    static ServerCertificate s_good, s_wrongName, s_partialWildcard, s_wildcard, s_expired;
};

TestCertificateAuthority* ClsSocketTlsTest::s_ca = nullptr;
ServerCertificate ClsSocketTlsTest::s_good, ClsSocketTlsTest::s_wrongName, ClsSocketTlsTest::s_partialWildcard,
    ClsSocketTlsTest::s_wildcard, ClsSocketTlsTest::s_expired;

// Opens a TLS connection and waits for its outcome.
int32_t ConnectTls(RecordingDataSocket& socket, const char* host, uint16_t port, const std::string& trust)
{
    // Failures of the helper itself return positive 1 or 2, so they cannot be mistaken for the
    // socket's 0 or negative results.
    socket.SetTrustText(trust.c_str());
    if (!socket.Open(true, true, true, false))
        return 1;
    socket.Connect(host, port, 10000);
    if (!PumpSockets([&] { return !socket.connected.empty(); }))
        return 2;
    return socket.connected[0];
}

// A plain connection to 127.0.0.1, then TLS for a name given separately.
int32_t UpgradeTls(RecordingSocket& socket, const char* host, uint16_t port, const std::string& trust)
{
    socket.SetTrustText(trust.c_str());
    if (!socket.Open(false, true, true, false))
        return 1;
    socket.Connect("127.0.0.1", port, 10000);
    if (!PumpSockets([&] { return !socket.events.connected.empty(); }) || socket.events.connected[0] != 0)
        return 2;
    socket.UpgradeToTls(host, 10000);
    if (!PumpSockets([&] { return !socket.events.tlsStarted.empty(); }))
        return 3;
    return socket.events.tlsStarted[0];
}

// Whether the client's hello carried SNI. Every hello carries the supported groups,
// so once that line is out the whole list of extensions is.
bool SentServerName(const OpenSslServer& server)
{
    // Returns false when the expected line never appears in the server's output.
    if (!server.WaitForOutput("TLS client extension \"supported_groups\""))
        return false;
    return server.Output().find("TLS client extension \"server name\"") != std::string::npos;
}

} // namespace

TEST_F(ClsSocketTlsTest, VerificationAgainstOpenSslServer)
{
    struct Case {
        const char* name;
        const ServerCertificate* certificate;
        std::vector<std::string> serverArguments;
        const char* host;
        bool upgrade; // connect to 127.0.0.1 plain, then TLS for host
        int32_t expected;
        bool sendsServerName;
    };
    // The server is limited to TLS 1.1, with the security level lowered so that old ciphers are
    // allowed.
    const std::vector<std::string> tls11Only = {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"};
    const Case cases[] = {
        {"good certificate", &s_good, {}, "localhost", false, 0, true},
        {"IP literal", &s_good, {}, "127.0.0.1", false, 0, false},
        {"wrong name", &s_wrongName, {}, "localhost", false, -1, true},
        {"partial wildcard", &s_partialWildcard, {}, "www.example.test", true, -1, true},
        {"whole-label wildcard", &s_wildcard, {}, "www.example.test", true, 0, true},
        {"expired", &s_expired, {}, "localhost", false, -1, true},
        {"server offering only TLS 1.1", &s_good, tls11Only, "localhost", false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSslServer server(*c.certificate, c.serverArguments);
        ASSERT_TRUE(server.IsRunning());
        int32_t result;
        // An upgrade keeps the connection only on success. A TLS-from-the-start socket closes its
        // handle when the handshake is refused.
        if (c.upgrade) {
            RecordingSocket socket;
            result = UpgradeTls(socket, c.host, server.Port(), s_ca->CaPem());
            EXPECT_EQ(socket.IsConnected(), result == 0);
        } else {
            RecordingDataSocket socket;
            result = ConnectTls(socket, c.host, server.Port(), s_ca->CaPem());
            EXPECT_EQ(socket.HasHandle(), result == 0) << "a refused handshake closes the socket";
        }
        EXPECT_EQ(result, c.expected);
        // SNI is checked only for successful handshakes and for the case that must send none.
        if (c.expected == 0 || !c.sendsServerName) {
            EXPECT_EQ(SentServerName(server), c.sendsServerName);
        }
        if (c.serverArguments == tls11Only) {
            // The client offers nothing below TLS 1.2, so the versions never meet.
            EXPECT_TRUE(server.WaitForOutput("unsupported protocol")) << server.Output();
        }
    }
    // No TLS users remain once every case's sockets have been destroyed.
    EXPECT_EQ(TlsUserCount(), 0);
}

TEST_F(ClsSocketTlsTest, UntrustedIssuerIsRefused)
{
    OpenSslServer server(s_good);
    ASSERT_TRUE(server.IsRunning());
    // The built-in bundle holds public roots only, not the test CA.
    RecordingDataSocket socket;
    // The built-in bundle's text is passed as trust, and the handshake is refused because it does
    // not hold the test CA.
    EXPECT_EQ(ConnectTls(socket, "localhost", server.Port(), BuildTrustBundleText().Text()), -1);
}

TEST_F(ClsSocketTlsTest, EmptyTrustTextReadsTheFileNamedBySslCertFile)
{
    OpenSslServer server(s_good);
    ASSERT_TRUE(server.IsRunning());
    // The variable's previous value is saved so the end of the test can restore or unset it.
    const char* saved = getenv("SSL_CERT_FILE");
    std::string savedValue = saved ? saved : "";

    std::string bundle = s_ca->Folder() + "/https-ca.pem";
    // An ASSERT inside this lambda returns only from the lambda, not from the test.
    auto writeBundle = [&](const std::string& pem) {
        FILE* file = fopen(bundle.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(pem.data(), 1, pem.size(), file);
        fclose(file);
    };
    writeBundle(s_ca->CaPem());
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    // Two connections in a row both succeed with the same file.
    for (int i = 0; i < 2; ++i) {
        RecordingDataSocket socket;
        EXPECT_EQ(ConnectTls(socket, "localhost", server.Port(), ""), 0);
    }
    // Rewriting the file in place takes effect with the next connection.
    TestCertificateAuthority other;
    ASSERT_TRUE(other.IsValid());
    // The file is rewritten with an unrelated CA, and the next connection is refused. So the
    // file's contents are read again for each new connection.
    writeBundle(other.CaPem());
    {
        RecordingDataSocket socket;
        EXPECT_EQ(ConnectTls(socket, "localhost", server.Port(), ""), -1);
    }
    // A file that does not exist means nothing is trusted, so the handshake fails with -1.
    setenv("SSL_CERT_FILE", (s_ca->Folder() + "/missing.pem").c_str(), 1);
    {
        RecordingDataSocket socket;
        EXPECT_EQ(ConnectTls(socket, "localhost", server.Port(), ""), -1);
    }
    if (saved)
        setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

TEST_F(ClsSocketTlsTest, DataExchangeAndUpgradeOfATlsSocket)
{
    OpenSslServer server(s_good);
    ASSERT_TRUE(server.IsRunning());
    RecordingDataSocket socket;
    ASSERT_EQ(ConnectTls(socket, "localhost", server.Port(), s_ca->CaPem()), 0);
    EXPECT_TRUE(socket.IsTls());
    // UpgradeToTls on a socket that is already TLS succeeds only for the same host name.
    EXPECT_TRUE(socket.UpgradeToTls("localhost", 1000)) << "already TLS for this host";
    EXPECT_FALSE(socket.UpgradeToTls("other.test", 1000));

    socket.freeReceived = true;
    ASSERT_TRUE(socket.SendData("hello\n", 6));
    ASSERT_TRUE(socket.ReceiveLine("\n", 1));
    ASSERT_TRUE(PumpSockets([&] { return !socket.received.empty(); }));
    EXPECT_TRUE(socket.received[0].success);
    // The server answers the line "hello" with "olleh".
    EXPECT_EQ(socket.received[0].bytes, "olleh");
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_TRUE(socket.sent[0].success);

    socket.Shutdown(60000);
    ASSERT_TRUE(PumpSockets([&] { return !socket.closed.empty(); }));
    EXPECT_FALSE(socket.HasHandle());
    EXPECT_EQ(TlsUserCount(), 0);
}

namespace {

// A TLS listener whose certificate files the test names.
class TlsListener : public AcceptingListener {
public:
    // The two overrides ignore their argument and return whatever file names the test has set.
    ClsString certificate, key;
    ClsString ServerCertificateFile(const ClsString&) override { return certificate; }
    ClsString ServerPrivateKeyFile(const ClsString&) override { return key; }
};

} // namespace

// Listen refuses server files that are open to other users, given by relative path, missing, or
// paired with another certificate's key. A valid pair then serves the program's own client over
// TLS, including a large echoed block, a refused TLS 1.1 client and a close_notify shutdown.
TEST_F(ClsSocketTlsTest, OwnTlsListenerServesOwnClient)
{
    {
        // Server files must be absolute paths of files only their owner can read.
        std::string openKey = s_ca->Folder() + "/open.key";
        std::string keyText = ReadTextFile(s_good.keyFile);
        FILE* file = fopen(openKey.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(keyText.data(), 1, keyText.size(), file);
        fclose(file);
        // Mode 0644 lets others read the key, which is the first case.
        chmod(openKey.c_str(), 0644);
        struct Case {
            const char* name;
            std::string certificate, key;
        };
        const Case cases[] = {
            {"key readable by others", s_good.certificateFile, openKey},
            {"relative path", "good.pem", s_good.keyFile},
            {"missing file", s_ca->Folder() + "/none.pem", s_good.keyFile},
            {"key of another certificate", s_good.certificateFile, s_expired.keyFile},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TlsListener listener;
            listener.certificate = c.certificate.c_str();
            listener.key = c.key.c_str();
            listener.SetBindAddress("127.0.0.1");
            ASSERT_TRUE(listener.Open(true, true, true, false));
            // Open succeeds in every case; the certificate files are checked only at Listen.
            EXPECT_FALSE(listener.Listen(0, false, true));
        }
        // The base class never reads from the working directory.
        RecordingSocket plain;
        // With the data folder empty, the base class returns an empty file name instead of a name
        // in the working directory.
        g_dataFolder = "";
        EXPECT_TRUE(plain.ServerCertificateFile("").IsEmpty());
    }

    TlsListener listener;
    listener.certificate = s_good.certificateFile.c_str();
    listener.key = s_good.keyFile.c_str();
    listener.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(listener.Open(true, true, true, false));
    ASSERT_TRUE(listener.Listen(0, false, true));

    RecordingDataSocket client;
    ASSERT_EQ(ConnectTls(client, "localhost", listener.LocalPort(), s_ca->CaPem()), 0);
    ASSERT_EQ(listener.accepted.size(), 1u);
    EXPECT_TRUE(listener.accepted[0]->IsTls());

    const std::string block(300000, 'q');
    client.freeReceived = false;
    std::string reply(block.size(), 0);
    ASSERT_TRUE(client.SendData(block.data(), static_cast<int64_t>(block.size())));
    // ReceiveExact completes only when all 300000 bytes have come back.
    ASSERT_TRUE(client.ReceiveExact(reply.data(), static_cast<int64_t>(reply.size())));
    ASSERT_TRUE(PumpSockets([&] { return !client.received.empty() && !client.sent.empty(); }));
    EXPECT_TRUE(client.received[0].success);
    EXPECT_TRUE(reply == block);

    // The listener refuses clients below TLS 1.2.
    int oldClientStatus = -1;
    // s_client blocks until the handshake ends, so it runs on its own thread while the test pumps
    // the listener.
    std::thread oldClient([&] {
        std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(listener.LocalPort())
                              + " -tls1_1 -cipher DEFAULT@SECLEVEL=0 </dev/null >/dev/null 2>&1";
        oldClientStatus = system(command.c_str());
    });
    // The second accepted socket is the old client. The wait lasts until its receive has a result
    // other than the -1 for waiting.
    ASSERT_TRUE(PumpSockets([&] {
        return listener.accepted.size() == 2
               && !static_cast<RecordingSocket*>(listener.accepted[1])->events.received.empty()
               && static_cast<RecordingSocket*>(listener.accepted[1])->events.received.back() != -1;
    }));
    // A value below -2 is a failure code, not a time-out.
    EXPECT_LT(static_cast<RecordingSocket*>(listener.accepted[1])->events.received.back(), -2);
    oldClient.join();
    EXPECT_NE(oldClientStatus, 0);

    // The server's close_notify ends the client cleanly.
    auto* server = static_cast<RecordingSocket*>(listener.accepted[0]);
    server->Shutdown(60000);
    // A waiting receive lets the client take in the server's close_notify, which shows up as a
    // second, successful received entry.
    ASSERT_TRUE(client.ReceiveAvailable());
    client.freeReceived = true;
    ASSERT_TRUE(PumpSockets([&] { return !client.closed.empty() && !server->events.closed.empty(); }));
    EXPECT_EQ(client.closed, std::vector<int32_t>{0});
    EXPECT_EQ(server->events.closed, std::vector<int32_t>{0});
    ASSERT_EQ(client.received.size(), 2u);
    EXPECT_TRUE(client.received[1].success);
}

// Changing one character in the middle of the PEM text corrupts that certificate. A store is built
// only when every certificate in the text is valid and at least one exists. X509_STORE_free
// accepts the null that a refusal returns.
TEST(TrustStoreTest, BuildsFromPemTextOrRefusesAsAWhole)
{
    TestCertificateAuthority ca;
    ASSERT_TRUE(ca.IsValid());
    std::string good = ca.CaPem();
    std::string broken = good;
    broken[broken.size() / 2] = '*';

    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"one certificate", good, true},
        {"bundle", BuildTrustBundleText().Text(), true},
        {"malformed among good ones", good + broken + std::string(BuildTrustBundleText().Text()), false},
        {"no certificate at all", "just text\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X509_STORE* store = BuildTrustStore(c.text.c_str());
        EXPECT_EQ(store != nullptr, c.ok);
        X509_STORE_free(store);
    }
}

TEST(TrustBundleTest, JoinsTheBuiltInRootsInOrder)
{
    ClsString bundle = BuildTrustBundleText();
    ASSERT_GT(kTrustBundleCount, 100u);
    // The bundle is the entries joined in order with nothing between them. It starts with entry 0,
    // and its length equals the sum of all entry lengths.
    EXPECT_EQ(bundle.FindText(g_trustBundle[0].Text()), 0);
    size_t expected = 0;
    for (size_t i = 0; i < kTrustBundleCount; ++i) {
        // Each entry ends in a newline, so joined PEM blocks never share a line.
        ASSERT_EQ(g_trustBundle[i].Text()[g_trustBundle[i].Length() - 1], '\n');
        expected += g_trustBundle[i].Length();
    }
    EXPECT_EQ(bundle.Length(), expected);
    X509_STORE* store = BuildTrustStore(bundle);
    ASSERT_NE(store, nullptr);
    // One store object per entry shows that each entry adds its own certificate to the store.
    EXPECT_EQ(static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))), kTrustBundleCount);
    X509_STORE_free(store);
}

TEST_F(ClsSocketTlsTest, NonBlockingHandshakeCompletesThroughTheReadinessThread)
{
    OpenSslServer server(s_good);
    ASSERT_TRUE(server.IsRunning());
    RecordingDataSocket socket;
    ClsSocketWatcher watcher;
    TestCore core;
    bool inProgress = false;
    // The socket is opened and connected on the core's loop thread, with the watcher started first
    // so it can report readiness.
    core.Run([&] {
        watcher.Start(core.Loop(), core.Application());
        socket.SetTrustText(s_ca->CaPem().c_str());
        // True only when Connect returned with no event yet, so the handshake continues through
        // the watcher and the loop.
        inProgress = socket.Open(true, true, true, false) && socket.Connect("localhost", server.Port(), 10000)
                     && socket.connected.empty();
    });
    EXPECT_TRUE(inProgress) << "the handshake waits for the server";
    ASSERT_TRUE(core.WaitFor([&] { return !socket.connected.empty(); }));
    core.Run([&] {
        EXPECT_EQ(socket.connected, std::vector<int32_t>{0});
        watcher.Stop();
        socket.Close();
    });
    // At least one loop pass ran before the handshake finished.
    EXPECT_GE(core.Passes(), 1);
}

TEST_F(ClsSocketTlsTest, BlockingHandshakeEndsAtItsTimeLimit)
{
    // The listener's backlog completes the TCP connect, but nobody answers the hello.
    uint16_t port = 0;
    int listener = RawListen(AF_INET, SOCK_STREAM, port);
    ASSERT_GE(listener, 0);
    // Ends a handshake that ignores its limit by closing the peer.
    auto watchdog = std::make_unique<Watchdog>([listener] {
        int peer = RawAccept(listener);
        if (peer >= 0)
            close(peer);
    });
    RecordingDataSocket socket;
    socket.SetTrustText(s_ca->CaPem().c_str());
    ASSERT_TRUE(socket.Open(true, false, true, false));
    auto start = std::chrono::steady_clock::now();
    // With the blocking flag false, the 300 ms limit covers the whole connect including the
    // handshake. It fails with -1 and closes the handle.
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, 300));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Resetting the watchdog here ends it before the checks on the result.
    watchdog.reset();
    EXPECT_EQ(socket.connected, std::vector<int32_t>{-1});
    EXPECT_FALSE(socket.HasHandle());
    EXPECT_LT(elapsed, std::chrono::seconds(2)) << "ended by its own limit";
    close(listener);
}

TEST_F(ClsSocketTlsTest, BlockingTlsReceiveEndsAtItsTimeLimit)
{
    OpenSslServer server(s_good);
    ASSERT_TRUE(server.IsRunning());
    RecordingDataSocket socket;
    socket.SetTrustText(s_ca->CaPem().c_str());
    ASSERT_TRUE(socket.Open(true, false, true, false));
    ASSERT_TRUE(socket.Connect("localhost", server.Port(), 10000));
    ASSERT_EQ(socket.connected, std::vector<int32_t>{0});
    int handle = socket.Handle();
    Watchdog watchdog([handle] { shutdown(handle, SHUT_RDWR); });
    // The server answers only complete lines, so a receive alone meets silence.
    socket.freeReceived = true;
    auto start = std::chrono::steady_clock::now();
    char buffer[16];
    // A blocking receive that times out returns false, keeps the connection and leaves no read
    // step for later passes.
    EXPECT_FALSE(socket.Receive(buffer, sizeof buffer, 200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "ended by its own limit";
    EXPECT_TRUE(socket.HasHandle()) << "a failed receive leaves the connection open";
    EXPECT_FALSE(socket.HasReadStep()) << "a blocking socket leaves nothing for the poll pass";
}
