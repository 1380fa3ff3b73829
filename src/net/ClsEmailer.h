#pragma once
// The process-wide queue of outgoing e-mails (welcome and support messages queued by
// the user and feedback records). One SMTP session per e-mail, in queue order, over
// implicit TLS to the server of the setting "email_server" with the account of
// "email_username" and "email_password"; the client announces the name of
// "email_client_name" ("localhost" when unset). The core deletes the queue at stop;
// queued e-mails are then dropped. An e-mail whose session fails before the server took
// it is lost and logged; nothing is retried. Core thread only.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"
#include "net/ClsSocketSmtp.h"

#include <cstdint>

class ClsEmailer : public ClsSocketSmtpTarget {
public:
    // Made on first use; the core's stop destroys it.
    static ClsEmailer& Instance();
    static void DestroyInstance();

    ClsEmailer();
    virtual ~ClsEmailer();
    ClsEmailer(const ClsEmailer&) = delete;
    ClsEmailer& operator=(const ClsEmailer&) = delete;

    // Appends an e-mail (the message is the whole text after DATA: headers, a blank
    // line, the body) and starts a session when none runs. False for an address that
    // cannot be sent, or when no session could be opened.
    bool QueueEmail(const ClsString& sender, const ClsString& recipient, const ClsString& message);
    // Opens the TLS socket and starts the next session; nothing while one is under way.
    bool ConnectServer();

    uint64_t QueuedCount() const { return m_queue.Count(); }
    const ClsSocketSmtp& Socket() const { return m_socket; }

    void OnSmtpConnected(int64_t tag, bool ok) override;
    void OnSmtpSent(int64_t tag, bool ok) override;
    void OnSmtpClosed(int64_t tag, bool ok) override;

private:
    struct Email {
        ClsString sender;
        ClsString recipient;
        ClsString message;
    };

    bool StartSession();
    // A session that ended without its close report: the next e-mail gets its turn.
    void ContinueQueue();

    ClsList<Email> m_queue;
    ClsSocketSmtp m_socket;
    bool m_connecting = false;
    bool m_connectAgain = false;
};
