/*
 * Keeps the signed-in state in three places that must stay in step: the process-wide session
 * returned by Current, its row in Sessions, and the setting "session" holding that row's id.
 * SignIn checks the server reply. Insert then stores the account record and the row and makes a
 * copy current, after which SignIn writes the setting. RestoreCurrent rebuilds the state from the
 * setting at start, while SignOut and ForgetSignIn clear it. Every SetCurrent pushes idUser to
 * SetSignedInUserId, so an empty session also reports that nobody is signed in. ClsSessionSet
 * loads the current account's rows with their records and picks this device's client id from a
 * server reply.
 */
#include "data/ClsSession.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsPlistValue.h"

#include <cerrno>
#include <cstdlib>

namespace {

// The same key appears literally in ForgetSignIn's SQL, so a change must be made in both places.
const char* const kSessionSetting = "session";

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// A default session has idUser 0, so SetCurrent then reports that nobody is signed in.
void SignOutInMemory()
{
    ClsSession empty;
    ClsSession::SetCurrent(std::move(empty));
}

// The setting's session id: decimal text, or the 32-bit integer older builds
// stored.
bool SavedSessionId(int64_t& id)
{
    ClsString text;
    if (SettingsGetText(kSessionSetting, text) && text.HasText()) {
        char* end = nullptr;
        errno = 0;
        // errno catches values out of range, and the end check rejects trailing characters; for
        // example, "12x" fails and the integer form is tried next.
        long long parsed = std::strtoll(text.Text(), &end, 10);
        if (errno == 0 && end && *end == '\0') {
            id = parsed;
            return true;
        }
    }
    int32_t old = 0;
    if (SettingsGetInt(kSessionSetting, old)) {
        id = old;
        return true;
    }
    return false;
}

} // namespace

// The copy delegates to operator=, so both copy paths transfer the same fields.
ClsSession::ClsSession(const ClsSession& other) : ClsDataObject<ClsSession>()
{
    *this = other;
}

ClsSession& ClsSession::operator=(const ClsSession& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    value = other.value;
    idUser = other.idUser;
    idClient = other.idClient;
    timeout = other.timeout;
    user = other.user;
    return *this;
}

ClsSession& ClsSession::Current()
{
    // Built on the first call and then shared by every caller.
    static ClsSession current;
    return current;
}

bool ClsSession::SetCurrent(ClsSession&& session)
{
    // The session is assigned first, so SetSignedInUserId receives the new current account.
    Current() = session;
    SetSignedInUserId(Current().idUser);
    ClsSession gone = std::move(session);
    (void)gone;
    return true;
}

bool ClsSession::RestoreCurrent()
{
    int64_t savedId = 0;
    if (SavedSessionId(savedId)) {
        ClsString where;
        where.Format("id = %lld", static_cast<long long>(savedId));
        ClsSession found;
        bool got = false;
        // The id is the primary key, so at most one row matches; got stays false when none does.
        ForEachRow("SELECT id, value, idUser, idClient, timeout FROM Sessions", ClsSqlCondition(where), ClsString(),
            [&](ClsRecordset& row) {
                got = found.ReadRow(row);
                return true;
            });
        // A row with idUser 0, or one whose account record does not load, is treated as no
        // session.
        if (got && found.idUser != 0) {
            found.user = ClsPointer<ClsUser>::Make();
            if (found.user->LoadById(found.idUser)) {
                SetCurrent(std::move(found));
                return true;
            }
        }
    }
    // Every failed path deletes the setting, so the next start does not try the same session
    // again.
    SignOutInMemory();
    SettingsDelete(kSessionSetting);
    return false;
}

bool ClsSession::SignIn(const ClsJson& reply)
{
    const ClsJson& object = reply.IsArray() ? reply.Element(0) : reply;
    if (!object.IsObject())
        return false;
    ClsSession session;
    session.ReadJson(object);
    int64_t clientId = ClsDatabase::DefaultDatabase().ClientId();
    // For example, a reply with idClient 7 is accepted only when the database's client id is also
    // 7; 0 is always refused, before anything is stored.
    if (session.idClient < 1 || session.idClient != clientId)
        return false;
    if (!session.Insert()) {
        SignOutInMemory();
        return false;
    }
    ClsString text;
    text.Format("%lld", static_cast<long long>(session.id));
    if (!SettingsSet(kSessionSetting, ClsPlistValue::FromString(text))) {
        SignOutInMemory();
        return false;
    }
    ClsSession copy = session;
    return SetCurrent(std::move(copy));
}

bool ClsSession::SignOut()
{
    // The in-memory sign-out and the setting deletion run even when the row delete fails; only the
    // result reports the row.
    bool removed = Remove();
    SignOutInMemory();
    SettingsDelete(kSessionSetting);
    return removed;
}

bool ClsSession::ForgetSignIn()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // If the transaction cannot begin, nothing is deleted, but the program still signs out in
    // memory.
    bool ok = database.BeginTransaction();
    if (ok) {
        ok = database.Execute("DELETE FROM Sessions") && database.Execute("DELETE FROM Clients")
            && database.Execute("DELETE FROM Settings WHERE key = 'session'");
        if (ok)
            ok = database.CommitTransaction();
        else
            database.RollbackTransaction();
    }
    SignOutInMemory();
    SettingsRelease(); // the store reads the table again, without "session"
    // With client id 0, SignIn refuses every reply, because idClient must be at least 1 and equal
    // to this value.
    database.SetClientId(0);
    return ok;
}

bool ClsSession::CreateTable()
{
    return ClsDatabase::DefaultDatabase().Execute("CREATE TABLE Sessions (id INTEGER PRIMARY KEY,value TEXT NOT "
                                                  "NULL,idUser INTEGER NOT NULL,idClient INTEGER "
                                                  "NULL,timeout TEXT NOT NULL,FOREIGN KEY(idUser) REFERENCES "
                                                  "Users(id),FOREIGN KEY(idClient) REFERENCES "
                                                  "Clients(id))");
}

bool ClsSession::Insert()
{
    if (user) {
        int64_t accountId = user->id;
        if (!user->LoadById(accountId) && !user->Insert())
            return false;
    }
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("Sessions", id, counter))
        return false;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // BindText copies the temporary ToText() result; an in-place bind would point at freed text by
    // the time Execute runs.
    if (!insert.Prepare("INSERT INTO Sessions(id, value, idUser, idClient, "
                        "timeout) VALUES(?, ?, ?, ?, ?)")
        || !insert.BindId(0, id, true) || !insert.BindText(1, value) || !insert.BindId(2, idUser)
        || !insert.BindId(3, idClient, true) || !insert.BindText(4, timeout.ToText()) || !insert.Execute())
        return false;
    ClsSession copy = *this;
    return SetCurrent(std::move(copy));
}

bool ClsSession::Update()
{
    // An id of 0 means the session was never stored, so there is no row to update.
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE Sessions SET value = ?, idUser = ?, idClient = "
                          "?, timeout = ? WHERE id = ?")
        && update.BindText(0, value) && update.BindId(1, idUser) && update.BindId(2, idClient, true)
        && update.BindText(3, timeout.ToText()) && update.BindId(4, id) && update.Execute();
}

bool ClsSession::Remove()
{
    ClsString sql;
    // The account comes from the current session, not from this object, so only a row of the
    // signed-in account matches; a delete that matches no row still succeeds and still signs out.
    sql.Format("DELETE FROM Sessions WHERE id = %lld AND idUser = %lld", static_cast<long long>(id),
        static_cast<long long>(Current().idUser));
    if (!ClsDatabase::DefaultDatabase().Execute(sql))
        return false;
    SignOutInMemory();
    return true;
}

bool ClsSession::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("value").GetString(value);
    json.Get("idUser").GetInt64(idUser);
    json.Get("idClient").GetInt64(idClient);
    json.Get("timeout").GetDateTime(timeout);
    const ClsJson& account = json.Get("user");
    // The record is replaced or dropped on every read, so JSON without "user" clears it.
    if (account.IsObject()) {
        user = ClsPointer<ClsUser>::Make();
        user->ReadJson(account);
    } else {
        user = ClsPointer<ClsUser>();
    }
    return true;
}

bool ClsSession::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "value", ClsJson::FromString(value));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "idClient", ClsJson::FromId(idClient));
    // The timeout is written as an OLE date number, the form that GetDateTime reads from a FLOAT.
    SetMember(json, "timeout", ClsJson::FromDouble(timeout.ToOleDate()));
    if (user) {
        ClsJson account;
        user->WriteJson(account);
        json.SetMember("user", account);
    }
    return true;
}

bool ClsSession::SaveIfChanged(ClsSession& other)
{
    // The user record is not compared, so a difference only in the account record saves nothing.
    if (id == other.id && value.Equals(other.value) && idUser == other.idUser && idClient == other.idClient
        && timeout.Equals(other.timeout))
        return true;
    return SaveChanges(other);
}

bool ClsSession::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetText(1, value);
    row.GetInt64(2, idUser);
    // Only idClient may be NULL in the table, and NULL reads as 0.
    row.GetInt64(3, idClient, true);
    row.GetDateTime(4, timeout);
    return true;
}

bool ClsSessionSet::Load(const ClsSqlCondition& where)
{
    ClsString text;
    // While signed out, this condition is "idUser = 0".
    text.Format("idUser = %lld", static_cast<long long>(ClsSession::Current().idUser));
    ClsSqlCondition condition(text);
    condition.And(where, true);
    if (!LoadReplacing("SELECT id, value, idUser, idClient, timeout FROM Sessions", condition)) {
        Clear();
        return true;
    }
    ClsSqlCondition users;
    // With a caller condition, the accounts are limited to those owning a session that meets the
    // same condition, through a subquery.
    if (where.IsEmpty()) {
        users = ClsSqlCondition();
    } else {
        users = where;
        users.Enclose("id IN (SELECT idUser FROM Sessions WHERE ", ")");
    }
    ClsUserSet accounts;
    accounts.Load(users);
    ForEach([&](const int64_t&, const ClsPointer<ClsSession>& session) {
        session->user = accounts.ObjectById(session->idUser);
    });
    return true;
}

bool ClsSessionSet::ReplyClientId(int64_t& idClient) const
{
    const ClsSession& current = ClsSession::Current();
    ClsPointer<ClsSession> match;
    ForEach([&](const int64_t&, const ClsPointer<ClsSession>& session) {
        // A match needs a stored current session; the token is compared only when it is not empty.
        if (current.id != 0 && (session->id == current.id || (current.value.HasText() && session->value.Equals(current.value))))
            match = session;
    });
    if (!match && current.idClient != 0) {
        ForEach([&](const int64_t&, const ClsPointer<ClsSession>& session) {
            if (session->idClient == current.idClient)
                match = session;
        });
    }
    // This last fallback applies only while signed out and only when the reply has exactly one
    // entry.
    if (!match && current.id == 0 && Count() == 1)
        ForEach([&](const int64_t&, const ClsPointer<ClsSession>& session) { match = session; });
    // A match whose idClient is 0 or negative still gives false.
    if (!match || match->idClient <= 0)
        return false;
    idClient = match->idClient;
    return true;
}
