#pragma once
// A small SMTP client on a TLS socket: it reads the greeting, announces itself with
// EHLO, logs in with AUTH LOGIN and submits one message at a time, reporting each stage
// to its target. The e-mail queue (ClsEmailer) drives it, one session per e-mail. The
// password never reaches the log. Core thread only.
//
// Addresses are sent in angle brackets and must hold no control characters, spaces or
// brackets of their own; message text has every line break made CRLF and every line
// that begins with "." given one more, so nothing in it can end the message early.

#include "foundation/ClsString.h"
#include "net/ClsSocketData.h"

#include <cstdint>

class ClsSocketSmtpTarget {
public:
    // Greeting, EHLO and login finished (or failed).
    virtual void OnSmtpConnected(int64_t tag, bool ok) = 0;
    // The message was accepted after DATA (or not).
    virtual void OnSmtpSent(int64_t tag, bool ok) = 0;
    // The session ended after QUIT and the socket has closed.
    virtual void OnSmtpClosed(int64_t tag, bool ok) = 0;

protected:
    ~ClsSocketSmtpTarget() = default;
};

// The submission ports: 465 with implicit TLS, 587 without. Tests point them at a local
// server; 0 restores the default.
uint16_t SmtpTlsPort();
uint16_t SmtpPlainPort();
void SetSmtpPorts(uint16_t tlsPort, uint16_t plainPort);

// The address inside optional angle brackets, when it may be sent; false otherwise.
bool NormaliseMailAddress(const ClsString& address, ClsString& normalised);
// The message as sent after DATA: CRLF line breaks, dot-stuffed, ended by "\r\n.\r\n".
ClsString EncodeMailMessage(const ClsString& message);

class ClsSocketSmtp : public ClsSocketData {
public:
    enum SmtpState : int32_t {
        kIdle = 0,
        kGreeting = 1,
        kEhloSent = 2,
        kAuthSent = 3,
        kUserSent = 4,
        kPasswordSent = 5,
        kReady = 6,
        kMailFromSent = 7,
        kRecipientSent = 8,
        kDataSent = 9,
        kMessageSent = 10,
        kQuitSent = 11,
    };

    ClsSocketSmtp() = default;
    ~ClsSocketSmtp() override = default;

    void SetTarget(ClsSocketSmtpTarget* target, int64_t tag)
    {
        m_target = target;
        m_tag = tag;
    }
    // Starts a session: state 1, then a connect to the server on the TLS or plain
    // submission port within 60000 ms. False when the connect was refused at once.
    bool BeginSession(const ClsString& server, const ClsString& userName, const ClsString& password,
                      const ClsString& clientName);
    // In state 6: sends "MAIL FROM:<sender>"; the recipient and the message follow.
    bool SendMail(const ClsString& sender, const ClsString& recipient, const ClsString& message);
    // Unless idle or already quitting: state 11 and "QUIT". False when nothing was sent.
    bool Quit();

    int32_t State() const { return m_state; }
    const ClsString& Server() const { return m_server; }

    void OnConnected(int32_t result) override;
    void OnReadable(bool) override {}
    void OnClosed(int32_t result) override;
    void OnDataSent(bool, int64_t, const void*) override {}
    void OnDataReceived(bool success, int64_t length, void* buffer) override;

private:
    bool SendCommand(const ClsString& command);
    bool SendBlock(const ClsString& block);
    bool ReadReply();
    void OnReply(int code);
    void Fail();
    void EndSession(bool ok);
    void ReportClosed();

    ClsString m_server;
    ClsString m_userName;
    ClsString m_password;
    ClsString m_clientName;
    ClsString m_sender;
    ClsString m_recipient;
    ClsString m_message;
    ClsString m_line; // the command being sent; it must live until written
    int32_t m_state = kIdle;
    ClsSocketSmtpTarget* m_target = nullptr;
    int64_t m_tag = 0;
    bool m_closePending = false;
    bool m_closeOk = false;
};
