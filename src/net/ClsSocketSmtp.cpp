/*
 * Runs one SMTP submission session as a state machine held in m_state. BeginSession connects, and
 * OnConnected starts reading the greeting. OnDataReceived parses each reply line: a 2xx or 3xx
 * code goes to OnReply, which sets the next state and sends the next command; anything else goes
 * to Fail, which reports the stage reached to the target. SendMail is accepted only in kReady.
 * Quit leads to EndSession, and the target hears OnSmtpClosed only after the socket has closed.
 * The helpers above keep the port settings, validate addresses and encode the message text.
 */
#include "net/ClsSocketSmtp.h"

#include "foundation/Base64.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kConnectLimitMs = 60000;
constexpr uint32_t kShutdownLimitMs = 60000;
// Reply lines are short; anything longer is not an SMTP server speaking.
constexpr int64_t kReplyLineLimit = 65536;
constexpr char kLineEnd[] = "\r\n";

// File globals shared by every session; a change applies only to the next BeginSession.
uint16_t g_smtpTlsPort = 465;
uint16_t g_smtpPlainPort = 587;

// Yields an empty string when Base64Encode returns no block.
ClsString Base64Text(const ClsString& text)
{
    ClsString encoded;
    char* block = Base64Encode(text.Text(), static_cast<uint32_t>(text.Length()));
    if (block)
        encoded.Adopt(block);
    return encoded;
}

} // namespace

uint16_t SmtpTlsPort()
{
    return g_smtpTlsPort;
}

uint16_t SmtpPlainPort()
{
    return g_smtpPlainPort;
}

void SetSmtpPorts(uint16_t tlsPort, uint16_t plainPort)
{
    // For example, SetSmtpPorts(2525, 0) gives 2525 for TLS and 587 for plain.
    g_smtpTlsPort = tlsPort ? tlsPort : 465;
    g_smtpPlainPort = plainPort ? plainPort : 587;
}

bool NormaliseMailAddress(const ClsString& address, ClsString& normalised)
{
    const char* text = address.Text();
    size_t length = address.Length();
    // Brackets are stripped only as a pair: "<a@b>" becomes "a@b", while "<a@b" keeps its '<' and
    // is then rejected by the loop below.
    if (length >= 2 && text[0] == '<' && text[length - 1] == '>') {
        ++text;
        length -= 2;
    }
    // "<>" leaves nothing and is refused.
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // c <= ' ' rejects the space, NUL and every other control character below it.
        if (c <= ' ' || c == 0x7F || c == '<' || c == '>')
            return false;
    }
    normalised = ClsString::FromBytes(text, length);
    return true;
}

ClsString EncodeMailMessage(const ClsString& message)
{
    const char* text = message.Text();
    size_t length = message.Length();
    ClsString out;
    bool lineStart = true;
    // Example: "a\r\n.b\nc" becomes "a\r\n..b\r\nc\r\n.\r\n".
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // CRLF, a lone CR and a lone LF all end a line.
            if (c == '\r' && i + 1 < length && text[i + 1] == '\n')
                ++i;
            out.AppendBytes(kLineEnd, 2);
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out.AppendBytes(".", 1);
        out.AppendBytes(&c, 1);
        lineStart = false;
    }
    out.AppendText("\r\n.\r\n");
    return out;
}

bool ClsSocketSmtp::BeginSession(const ClsString& server, const ClsString& userName, const ClsString& password,
                                 const ClsString& clientName)
{
    m_server = server;
    m_userName = userName;
    m_password = password;
    m_clientName = clientName;
    // Cleared so that a close left over from an earlier session reports nothing through OnClosed.
    m_closePending = false;
    m_state = kGreeting;
    uint16_t port = IsTls() ? SmtpTlsPort() : SmtpPlainPort();
    return Connect(server, port, kConnectLimitMs);
}

bool ClsSocketSmtp::SendMail(const ClsString& sender, const ClsString& recipient, const ClsString& message)
{
    // Refused while a login, a mail or a quit is still under way; the state is left as it was.
    if (m_state != kReady)
        return false;
    ClsString from, to;
    if (!NormaliseMailAddress(sender, from) || !NormaliseMailAddress(recipient, to))
        return false;
    m_sender = from;
    m_recipient = to;
    m_message = message;
    // The state is set before sending, so the reply to MAIL FROM lands in the kMailFromSent case
    // of OnReply.
    m_state = kMailFromSent;
    ClsString command = "MAIL FROM:<";
    command.Append(m_sender);
    command.AppendText(">");
    return SendCommand(command);
}

bool ClsSocketSmtp::Quit()
{
    // Allowed from any active state, even in the middle of login or a mail.
    if (m_state == kIdle || m_state == kQuitSent)
        return false;
    m_state = kQuitSent;
    return SendCommand("QUIT");
}

bool ClsSocketSmtp::SendCommand(const ClsString& command)
{
    ClsString line = command;
    line.AppendBytes(kLineEnd, 2);
    return SendBlock(line);
}

// Sends one whole block and reads the reply to it.
bool ClsSocketSmtp::SendBlock(const ClsString& block)
{
    // Refused while an earlier send is still in progress or after the socket has closed.
    if (IsSending() || !HasHandle())
        return false;
    m_line = block;
    if (!SendData(m_line.Text(), static_cast<int64_t>(m_line.Length())))
        return false;
    return ReadReply();
}

bool ClsSocketSmtp::ReadReply()
{
    // A receive already running will deliver the next line, so a second one is not started.
    if (IsReceiving())
        return true;
    return ReceiveUntil(kLineEnd, 2, kReplyLineLimit);
}

void ClsSocketSmtp::OnConnected(int32_t result)
{
    // Any connect error, or a connect outside kGreeting, is reported as a failed login without
    // going through Fail.
    if (result == 0 && m_state == kGreeting && ReadReply())
        return;
    if (m_target)
        m_target->OnSmtpConnected(m_tag, false);
}

void ClsSocketSmtp::OnDataReceived(bool success, int64_t length, void* buffer)
{
    int code = 0;
    char after = 0;
    if (success && buffer) {
        ClsString line = ClsString::FromBytes(static_cast<char*>(buffer), static_cast<size_t>(length));
        // "250-SIZE" gives code 250 with after '-', and "250 OK" gives after ' '; a line with
        // fewer than two matches gets code 0 and so fails.
        if (sscanf(line.Text(), "%3d%c", &code, &after) < 2)
            code = 0;
        // A line of a reply that goes on: the next line decides.
        if (code != 0 && after == '-') {
            free(buffer);
            if (!ReadReply())
                Fail();
            return;
        }
    }
    free(buffer);
    // 3xx covers 334 during AUTH LOGIN and 354 after DATA; 4xx and 5xx fail.
    if (code >= 200 && code <= 399)
        OnReply(code);
    else
        Fail();
}

// The code is ignored: any accepted code moves the session one step along.
void ClsSocketSmtp::OnReply(int)
{
    bool sent = true;
    switch (m_state) {
    case kGreeting: {
        m_state = kEhloSent;
        ClsString command = "EHLO ";
        command.Append(m_clientName);
        sent = SendCommand(command);
        break;
    }
    case kEhloSent:
        m_state = kAuthSent;
        sent = SendCommand("AUTH LOGIN");
        break;
    case kAuthSent:
        m_state = kUserSent;
        sent = SendCommand(Base64Text(m_userName));
        break;
    case kUserSent:
        m_state = kPasswordSent;
        sent = SendCommand(Base64Text(m_password));
        break;
    // Login is complete and nothing more is sent; the session waits in kReady for SendMail.
    case kPasswordSent:
        m_state = kReady;
        if (m_target)
            m_target->OnSmtpConnected(m_tag, true);
        return;
    case kMailFromSent: {
        m_state = kRecipientSent;
        ClsString command = "RCPT TO:<";
        command.Append(m_recipient);
        command.AppendText(">");
        sent = SendCommand(command);
        break;
    }
    case kRecipientSent:
        m_state = kDataSent;
        sent = SendCommand("DATA");
        break;
    case kDataSent:
        m_state = kMessageSent;
        sent = SendBlock(EncodeMailMessage(m_message));
        // The block was already copied into m_line by SendBlock, so the text can be dropped here.
        m_message.Clear();
        break;
    case kMessageSent:
        m_state = kReady;
        if (m_target)
            m_target->OnSmtpSent(m_tag, true);
        return;
    case kQuitSent:
        EndSession(true);
        return;
    // A reply in kIdle or kReady is ignored.
    default:
        return;
    }
    if (!sent)
        Fail();
}

// A bad reply, or a command that could not be sent, fails the stage reached.
void ClsSocketSmtp::Fail()
{
    // The state is left unchanged, so after a failed login or mail, SendMail returns false until a
    // new session starts; only Quit can go on.
    int32_t state = m_state;
    if (state >= kGreeting && state <= kPasswordSent) {
        if (m_target)
            m_target->OnSmtpConnected(m_tag, false);
    } else if (state >= kMailFromSent && state <= kMessageSent) {
        if (m_target)
            m_target->OnSmtpSent(m_tag, false);
    } else if (state == kQuitSent) {
        EndSession(false);
    }
}

// The session is over: the socket closes gracefully and the close is reported once it
// is complete, so that the next session never starts on a socket still shutting down.
void ClsSocketSmtp::EndSession(bool ok)
{
    m_state = kIdle;
    m_closeOk = ok;
    m_closePending = true;
    Shutdown(kShutdownLimitMs);
    // Shutdown may close the socket at once and report through OnClosed; the pending flag makes
    // sure the close is reported only once.
    if (!HasHandle() && m_closePending)
        ReportClosed();
}

void ClsSocketSmtp::ReportClosed()
{
    // Cleared before the call, so the target may begin a new session from inside its report.
    m_closePending = false;
    if (m_target)
        m_target->OnSmtpClosed(m_tag, m_closeOk);
}

void ClsSocketSmtp::OnClosed(int32_t result)
{
    // The reply being read ends first (and may end the session itself).
    ClsSocketData::OnClosed(result);
    // A close that EndSession did not ask for is not reported here.
    if (m_closePending)
        ReportClosed();
}
