/*
 * Sends queued e-mails through one SMTP socket, one e-mail per session. QueueEmail adds to the
 * queue and starts a session when the socket has no handle, and the socket's callbacks drive the
 * rest. On connecting, the head e-mail is taken off the queue and sent; after sending, the session
 * is quit, and its close starts the next session if e-mails remain. When a quit cannot be started,
 * ContinueQueue resets the socket and starts the next session directly.
 */
#include "net/ClsEmailer.h"

#include "data/SettingsStore.h"
#include "foundation/LogFile.h"

namespace {

ClsEmailer* g_emailer = nullptr;

constexpr const char kDefaultClientName[] = "localhost";

} // namespace

ClsEmailer& ClsEmailer::Instance()
{
    if (!g_emailer)
        g_emailer = new ClsEmailer;
    return *g_emailer;
}

void ClsEmailer::DestroyInstance()
{
    delete g_emailer;
    g_emailer = nullptr;
}

ClsEmailer::ClsEmailer()
{
    // Makes this object the target of the socket's callbacks; the destructor clears the target
    // before it closes the socket.
    m_socket.SetTarget(this, 0);
}

ClsEmailer::~ClsEmailer()
{
    m_socket.SetTarget(nullptr, 0);
    m_socket.CloseAndReset();
    if (g_emailer == this)
        g_emailer = nullptr;
}

bool ClsEmailer::QueueEmail(const ClsString& sender, const ClsString& recipient, const ClsString& message)
{
    ClsString from, to;
    // Both addresses are normalised before queueing; if either fails, nothing is queued.
    if (!NormaliseMailAddress(sender, from) || !NormaliseMailAddress(recipient, to)) {
        LogPrintf("Error: Emailer refused an e-mail with an unusable address\n");
        return false;
    }
    m_queue.Append(Email{from, to, message});
    // While the socket is busy the e-mail just waits; the current session's close starts the next
    // one.
    if (!m_socket.HasHandle())
        return ConnectServer();
    return true;
}

// A session that fails at once ends inside this call and asks for the next one; the
// loop takes those turns instead of nesting.
bool ClsEmailer::ConnectServer()
{
    // A call made while an earlier call is still in its loop only sets a flag, and the outer loop
    // then runs one more turn.
    if (m_connecting) {
        m_connectAgain = true;
        return true;
    }
    m_connecting = true;
    bool result = true;
    do {
        m_connectAgain = false;
        result = StartSession();
    } while (result && m_connectAgain && !m_queue.IsEmpty() && !m_socket.HasHandle());
    m_connecting = false;
    return result;
}

bool ClsEmailer::StartSession()
{
    // A socket with a handle is still in a session or closing; its close starts the next.
    if (m_socket.HasHandle())
        return true;
    if (!m_socket.Open(true, true, true, false))
        return false;
    ClsString server, userName, password, clientName;
    SettingsGetText("email_server", server);
    SettingsGetText("email_username", userName);
    SettingsGetText("email_password", password);
    // A missing or empty client name falls back to "localhost".
    if (!SettingsGetText("email_client_name", clientName) || clientName.IsEmpty())
        clientName = kDefaultClientName;
    m_socket.BeginSession(server, userName, password, clientName);
    return true;
}

void ClsEmailer::ContinueQueue()
{
    if (m_queue.IsEmpty())
        return;
    // Drops a socket that still holds a handle, so StartSession opens a fresh one instead of
    // returning early.
    if (m_socket.HasHandle())
        m_socket.CloseAndReset();
    ConnectServer();
}

void ClsEmailer::OnSmtpConnected(int64_t, bool)
{
    // The state tells whether the login worked; the flag is not needed.
    Email email;
    if (!m_queue.IsEmpty()) {
        // The e-mail leaves the queue before sending, so any failure from here on loses it, as the
        // log lines say.
        email = m_queue.Head()->value;
        m_queue.Remove(m_queue.Head());
    }
    if (m_socket.State() == ClsSocketSmtp::kReady && m_socket.SendMail(email.sender, email.recipient, email.message))
        return;
    LogPrintf("Error: Emailer failed to send email to server. Email lost\n");
    int32_t state = m_socket.State();
    // Quits only from a state that still has a session to end; a quit that starts leaves
    // OnSmtpClosed to carry on with the queue.
    if (state != ClsSocketSmtp::kIdle && state != ClsSocketSmtp::kQuitSent && m_socket.Quit())
        return;
    LogPrintf("Error: Emailer failed to close connection to server. Email lost\n");
    ContinueQueue();
}

void ClsEmailer::OnSmtpSent(int64_t, bool ok)
{
    if (!ok)
        LogPrintf("Error: Emailer failed to send email to server. Email lost\n");
    if (m_socket.State() != ClsSocketSmtp::kIdle && m_socket.State() != ClsSocketSmtp::kQuitSent && m_socket.Quit())
        return;
    LogPrintf("Error: Emailer failed to close connection to server. Email sent\n");
    // With no quit under way no close callback will come, so the queue is moved on here.
    ContinueQueue();
}

void ClsEmailer::OnSmtpClosed(int64_t, bool ok)
{
    if (!ok)
        LogPrintf("Error: Emailer failed to close connection to server. Email sent\n");
    // The next session starts only after this one has closed.
    if (!m_queue.IsEmpty())
        ConnectServer();
}
