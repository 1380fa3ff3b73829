#pragma once
// One sign-in of an account on this device, issued by the server, table
// "Sessions", and the current session: the program's signed-in state (the
// account, the token every server request carries as "SESSIONID", the
// registered device and the account record). The signed-in state lives in the
// current session, its row and the setting "session" (the row id, as decimal
// text so that every 64-bit id survives). The current session keeps
// SignedInUserId up to date. Core thread only.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsSqlCondition.h"
#include "data/ClsUser.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

class ClsSession : public ClsDataObject<ClsSession> {
public:
    ClsString value;          // the token; empty: no session
    int64_t idUser = 0;       // the signed-in account; 0: none
    int64_t idClient = 0;     // the registered device; 0: none (NULL)
    ClsDateTime timeout;      // the server's expiry; kept, never acted upon
    ClsPointer<ClsUser> user; // the account record, shared by copies; may be empty

    ClsSession() = default;
    // Copies the fields and shares the user record; the error text is not copied.
    ClsSession(const ClsSession& other);
    ClsSession& operator=(const ClsSession& other);

    // The one process-wide session.
    static ClsSession& Current();
    // Makes the session current (an empty one signs out in memory).
    static bool SetCurrent(ClsSession&& session);

    // Start: the session the setting "session" names, with its account record,
    // becomes current; otherwise the program is signed out and the setting
    // deleted. True when signed in.
    static bool RestoreCurrent();
    // Sign-in: the server's session (an object, or an array's first element) is
    // stored and made current only for this device's client id; false leaves the
    // program signed out.
    static bool SignIn(const ClsJson& reply);
    // Sign-out after the server confirmed it: the row goes, the program is signed
    // out and the setting deleted.
    bool SignOut();
    // Forced sign-out: every session and device row and the setting go in one
    // transaction; the program is signed out and the client id becomes 0.
    static bool ForgetSignIn();

    static bool CreateTable();

    bool CanInsert() const override { return true; }
    // Stores the account record when the device has none (else refreshes the
    // record from the row), then the row; makes a copy current.
    bool Insert() override;
    bool Update() override;
    // The row of this id and the current user; signs the program out in memory.
    bool Remove() override;
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    bool SaveIfChanged(ClsSession& other) override;

    // id, value, idUser, idClient, timeout.
    bool ReadRow(ClsRecordset& row);
};

class ClsSessionSet : public ClsDataObjectSet<ClsSession> {
public:
    // The current user's sessions with their account records; always true.
    bool Load(const ClsSqlCondition& where) override;

    // The device id a "/sessions/" reply gives this device: the idClient of the reply's
    // entry that is the current session (same id or token), else of an entry on the
    // current session's device, else of the reply's only entry when nobody is signed
    // in. False when no entry is this device's (never the first of a hash walk).
    bool ReplyClientId(int64_t& idClient) const;
};
