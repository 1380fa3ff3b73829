/*
 * Tests EncodeMailMessage's line endings and dot-stuffing, NormaliseMailAddress's checks, and the
 * ClsEmailer queue against a local SMTP server reached over TLS. The certificate authority, server
 * certificate and server are created once per suite. Each test opens a fresh database, stores the
 * account in settings and records the server's counts. NewMessages, NewCommands and NewSessions
 * then report only what that test caused, after Drain has run the sockets until the queue is empty
 * and the socket closed.
 */
#include "HttpTestServer.h"
#include "NetTestSupport.h"
#include "TlsTestFixtures.h"
#include "data/DataTestSupport.h"

#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "net/ClsEmailer.h"
#include "net/ClsSocketSmtp.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Copies Length bytes, so the comparison does not stop at an embedded zero byte.
std::string S(const ClsString& text)
{
    return std::string(text.Text(), text.Length());
}

// Bare LF, bare CR and CRLF all become CRLF, and a line starting with a dot gets one more. A CRLF
// is added when missing, then CRLF "." CRLF ends the text. So "a\r\nb\r\n" gains an empty line
// before the terminator, and "" becomes CRLF "." CRLF.
TEST(SmtpTextTest, MessageTextIsNormalisedAndDotStuffed)
{
    const struct {
        const char* message;
        const char* sent;
    } cases[] = {
        {"no line break at the end", "no line break at the end\r\n.\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n\r\n.\r\n"},
        {"bare\nline\nfeeds", "bare\r\nline\r\nfeeds\r\n.\r\n"},
        {"bare\rreturn", "bare\r\nreturn\r\n.\r\n"},
        {".leading\n..two\r\nmid.dle.", "..leading\r\n...two\r\nmid.dle.\r\n.\r\n"},
        {".", "..\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        // Text that would end the message early and start a command of its own.
        {"x\r\n.\r\nRSET\r\n", "x\r\n..\r\nRSET\r\n\r\n.\r\n"},
        {"x\n.\nQUIT", "x\r\n..\r\nQUIT\r\n.\r\n"},
        {"x\r.\rQUIT", "x\r\n..\r\nQUIT\r\n.\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(EncodeMailMessage(c.message)), c.sent) << c.message;
}

// One pair of angle brackets is removed. Empty text, any whitespace or line break, a display name
// and doubled brackets are refused, while UTF-8 bytes are kept.
TEST(SmtpTextTest, AddressesAreCheckedAndUnbracketed)
{
    const struct {
        const char* address;
        const char* normalised; // null: refused
    } cases[] = {
        {"user@example.test", "user@example.test"},
        {"<user@example.test>", "user@example.test"},
        {"\xC3\xA9l\xC3\xA8ve@example.test", "\xC3\xA9l\xC3\xA8ve@example.test"},
        {"", nullptr},
        {"<>", nullptr},
        {"a b@example.test", nullptr},
        {"user@example.test>\r\nRCPT TO:<other@example.test", nullptr},
        {"user@example.test\n", nullptr},
        {"a\tb@example.test", nullptr},
        {"Name <user@example.test>", nullptr},
        {"<<user@example.test>>", nullptr},
    };
    for (const auto& c : cases) {
        ClsString normalised;
        bool ok = NormaliseMailAddress(c.address, normalised);
        EXPECT_EQ(ok, c.normalised != nullptr) << c.address;
        if (ok && c.normalised)
            EXPECT_EQ(S(normalised), c.normalised) << c.address;
    }
}

// The queue against an aiosmtpd server over implicit TLS, with the account in settings.
class EmailerTest : public testing::Test {
protected:
    // The server's account matches the username and password that SetUp stores.
    static void SetUpTestSuite()
    {
        s_ca = new TestCertificateAuthority;
        s_certificate = new ServerCertificate(s_ca->Issue("smtp-server", "IP:127.0.0.1"));
        s_server = new SmtpTestServer(*s_certificate, "mailer@lumenary.test", "s3cret pass");
    }
    // Deleted in reverse order of creation, the server first because it was built from the
    // certificate.
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_certificate;
        delete s_ca;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->IsRunning());
        setenv("SSL_CERT_FILE", s_ca->CaFile().c_str(), 1);
        SetSmtpPorts(s_server->Port(), 0);
        // Settings are released and the default database closed before this test's own database
        // opens, so nothing carries over from an earlier test.
        SettingsRelease();
        ClsDatabase::CloseDefault();
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(UpgradeSettings(0, 1));
        Set("email_server", "127.0.0.1");
        Set("email_username", "mailer@lumenary.test");
        Set("email_password", "s3cret pass");
        // The server is shared across tests and keeps every session, message and command, so these
        // baselines mark where this test begins.
        m_sessions = s_server->Sessions();
        m_messages = s_server->Messages().size();
        m_commands = s_server->Commands().size();
    }
    void TearDown() override
    {
        // The emailer goes before settings and the database, and the next test's Instance() gets a
        // new one.
        ClsEmailer::DestroyInstance();
        SettingsRelease();
        ClsDatabase::CloseDefault();
        SetSmtpPorts(0, 0);
        unsetenv("SSL_CERT_FILE");
    }
    static void Set(const char* key, const char* value)
    {
        ASSERT_TRUE(SettingsSet(key, ClsPlistValue::FromText(value)));
    }
    // Runs the sockets until the queue is empty and the socket has closed.
    static bool Drain(ClsEmailer& emailer)
    {
        return PumpSockets([&] { return emailer.QueuedCount() == 0 && !emailer.Socket().HasHandle(); }, 20000);
    }
    std::vector<SmtpTestServer::Message> NewMessages()
    {
        std::vector<SmtpTestServer::Message> all = s_server->Messages();
        return std::vector<SmtpTestServer::Message>(all.begin() + static_cast<long>(m_messages), all.end());
    }
    std::vector<std::string> NewCommands()
    {
        std::vector<std::string> all = s_server->Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(m_commands), all.end());
    }
    int NewSessions() { return s_server->Sessions() - m_sessions; }

    TempFolder folder;
    LogCapture log{folder};
    int m_sessions = 0;
    size_t m_messages = 0;
    size_t m_commands = 0;

    static TestCertificateAuthority* s_ca;
    static ServerCertificate* s_certificate;
    static SmtpTestServer* s_server;
};

TestCertificateAuthority* EmailerTest::s_ca = nullptr;
ServerCertificate* EmailerTest::s_certificate = nullptr;
SmtpTestServer* EmailerTest::s_server = nullptr;

// Each message gets its own session. Bare LFs arrive as CRLF, and ".hidden line" arrives unchanged
// because the receiving end undoes the stuffed dot. CRLF is added after "last line", and the
// second body, already ending in CRLF, gains one more.
TEST_F(EmailerTest, TwoEmailsGoOutInTwoSessionsInQueueOrder)
{
    ClsEmailer& emailer = ClsEmailer::Instance();
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "first@example.test",
                                   "Subject: Welcome\nFrom: noreply@lumenary.test\n\nHello.\n.hidden line\nlast line"));
    ASSERT_TRUE(emailer.QueueEmail("<noreply@lumenary.test>", "second@example.test",
                                   "Subject: Support\r\n\r\nSecond body\r\n"));
    EXPECT_EQ(emailer.QueuedCount(), 2u);
    ASSERT_TRUE(Drain(emailer));
    std::vector<SmtpTestServer::Message> messages = NewMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].sender, "noreply@lumenary.test");
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"first@example.test"});
    EXPECT_EQ(messages[0].data,
              "Subject: Welcome\r\nFrom: noreply@lumenary.test\r\n\r\nHello.\r\n.hidden line\r\nlast line\r\n");
    EXPECT_EQ(messages[1].recipients, std::vector<std::string>{"second@example.test"});
    EXPECT_EQ(messages[1].data, "Subject: Support\r\n\r\nSecond body\r\n\r\n");
    EXPECT_NE(messages[0].session, messages[1].session);
    EXPECT_EQ(NewSessions(), 2);
    // The server's EHLO answer has several lines: the client moved on once, after the last.
    std::vector<std::string> expected = {"EHLO localhost", "AUTH LOGIN",   "MAIL FROM:<noreply@lumenary.test>",
                                         "RCPT TO:<first@example.test>", "DATA", "QUIT",
                                         "EHLO localhost", "AUTH LOGIN",   "MAIL FROM:<noreply@lumenary.test>",
                                         "RCPT TO:<second@example.test>", "DATA", "QUIT"};
    // No client name is set here, so EHLO uses localhost.
    EXPECT_EQ(NewCommands(), expected);
    EXPECT_FALSE(log.Contains("Error: Emailer"));
    EXPECT_FALSE(log.Contains("s3cret"));
}

TEST_F(EmailerTest, RefusedLoginLosesTheEmailAndQuits)
{
    // Each refused login drops its e-mail, logs one error line and still sends QUIT; the second
    // e-mail fails in a session of its own.
    Set("email_password", "wrong");
    // This setting replaces the name sent with EHLO, as the expected commands show.
    Set("email_client_name", "desk.lumenary.test");
    ClsEmailer& emailer = ClsEmailer::Instance();
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "a@example.test", "Subject: A\n\nA"));
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "b@example.test", "Subject: B\n\nB"));
    ASSERT_TRUE(Drain(emailer)) << log.Text() << emailer.Socket().State() << " " << emailer.QueuedCount();
    EXPECT_TRUE(NewMessages().empty());
    EXPECT_EQ(NewSessions(), 2);
    EXPECT_EQ(log.Count("Error: Emailer failed to send email to server. Email lost\n"), 2u);
    std::vector<std::string> commands = NewCommands();
    std::vector<std::string> expected = {"EHLO desk.lumenary.test", "AUTH LOGIN", "QUIT",
                                         "EHLO desk.lumenary.test", "AUTH LOGIN", "QUIT"};
    EXPECT_EQ(commands, expected);

    // The right password: the next e-mail goes out.
    Set("email_password", "s3cret pass");
    log.Clear();
    // The password changed after the emailer was created is used by the next session, so this
    // e-mail is delivered.
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "c@example.test", "Subject: C\n\nC"));
    ASSERT_TRUE(Drain(emailer));
    ASSERT_EQ(NewMessages().size(), 1u);
    EXPECT_EQ(NewMessages()[0].recipients, std::vector<std::string>{"c@example.test"});
    EXPECT_FALSE(log.Contains("Error: Emailer"));
}

TEST_F(EmailerTest, RefusedConnectDoesNotStallTheQueue)
{
    // Nothing listens on a freshly free port, so every connect is refused.
    SetSmtpPorts(FreeLoopbackPort(), 0);
    ClsEmailer& emailer = ClsEmailer::Instance();
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "a@example.test", "A"));
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "b@example.test", "B"));
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "c@example.test", "C"));
    ASSERT_TRUE(Drain(emailer));
    EXPECT_EQ(log.Count("Email lost\n"), 6u); // each e-mail: not sent, and no QUIT possible
    EXPECT_EQ(NewSessions(), 0);

    // Back on the server's port a new e-mail is delivered, so the failed ones did not block the
    // queue.
    SetSmtpPorts(s_server->Port(), 0);
    ASSERT_TRUE(emailer.QueueEmail("noreply@lumenary.test", "d@example.test", "D"));
    ASSERT_TRUE(Drain(emailer));
    ASSERT_EQ(NewMessages().size(), 1u);
}

TEST_F(EmailerTest, UnusableAddressesAreRefusedAtTheQueue)
{
    ClsEmailer& emailer = ClsEmailer::Instance();
    // The sender carries a CRLF and a second command. It and the empty recipient are refused
    // before anything is queued, so no socket opens and the server sees no session.
    EXPECT_FALSE(emailer.QueueEmail("noreply@lumenary.test>\r\nRCPT TO:<x@example.test", "a@example.test", "A"));
    EXPECT_FALSE(emailer.QueueEmail("noreply@lumenary.test", "", "A"));
    EXPECT_EQ(emailer.QueuedCount(), 0u);
    EXPECT_FALSE(emailer.Socket().HasHandle());
    EXPECT_EQ(NewSessions(), 0);
}

} // namespace
