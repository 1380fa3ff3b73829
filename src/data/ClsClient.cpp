/*
 * Stores this device's registration rows in the Clients table and turns a server's client reply
 * into the table's contents and the database's client id. Each ClsClient writes its own row
 * through bound statements. ClsClientSet loads the rows, ThisDevice picks this device out of a
 * reply, and ApplyReply merges the reply over the stored rows before it sets the client id, so the
 * id changes only once the table holds the reply.
 */
#include "data/ClsClient.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsSession.h"
#include "foundation/ClsJson.h"

namespace {

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

} // namespace

bool ClsClient::CreateTable()
{
    return ClsDatabase::DefaultDatabase().Execute("CREATE TABLE Clients (id INTEGER PRIMARY KEY,name TEXT NOT "
                                                  "NULL,buildVersion INTEGER NOT NULL,databaseVersion INTEGER NOT "
                                                  "NULL)");
}

// Every failure before the commit rolls back, so this method never leaves its transaction open.
bool ClsClient::Insert()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    if (!insert.Prepare("INSERT INTO Clients(id, name, buildVersion, "
                        "databaseVersion) VALUES(?, ?, ?, ?)")
        || !insert.BindId(0, id, true) || !insert.BindText(1, name) || !insert.BindInt(2, buildVersion)
        || !insert.BindInt(3, databaseVersion)) {
        database.RollbackTransaction();
        return false;
    }
    if (!insert.Execute()) {
        SetErrorText("Failed to insert client");
        database.RollbackTransaction();
        return false;
    }
    // The id is read back after the execute, so an id of 0 becomes the row id SQLite chose; the
    // commit's result is the method's result.
    id = database.LastInsertRowId();
    return database.CommitTransaction();
}

// Runs without its own transaction; SaveChanges supplies one when it calls this. An id of 0 fails
// without an error text, because an unstored object has no row to update.
bool ClsClient::Update()
{
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    if (!update.Prepare("UPDATE Clients SET name = ?, buildVersion = ?, "
                        "databaseVersion = ? WHERE id = ?")
        || !update.BindText(0, name) || !update.BindInt(1, buildVersion) || !update.BindInt(2, databaseVersion)
        || !update.BindId(3, id))
        return false;
    if (!update.Execute()) {
        SetErrorText("Failed to update client");
        return false;
    }
    return true;
}

bool ClsClient::Remove()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    ClsString sql;
    // The id is formatted into the text as an integer rather than bound.
    sql.Format("DELETE FROM Clients WHERE id = %lld", static_cast<long long>(id));
    // A failed delete rolls back; a failed commit falls through as well, so both cases end with
    // the error text and false.
    if (!database.Execute(sql))
        database.RollbackTransaction();
    else if (database.CommitTransaction())
        return true;
    SetErrorText("Failed to delete client");
    return false;
}

// Returns true whatever the members hold.
bool ClsClient::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("name").GetString(name);
    json.Get("buildVersion").GetInt32(buildVersion);
    json.Get("databaseVersion").GetInt32(databaseVersion);
    return true;
}

bool ClsClient::WriteJson(ClsJson& json) const
{
    // Resetting to null first keeps members from an earlier value out of the result.
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "name", ClsJson::FromString(name));
    SetMember(json, "buildVersion", ClsJson::FromInt32(buildVersion));
    SetMember(json, "databaseVersion", ClsJson::FromInt32(databaseVersion));
    return true;
}

bool ClsClient::SaveIfChanged(ClsClient& other)
{
    // The id is compared too; when all four fields match, nothing is written.
    if (id == other.id && name.Equals(other.name) && buildVersion == other.buildVersion
        && databaseVersion == other.databaseVersion)
        return true;
    return SaveChanges(other);
}

bool ClsClient::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetText(1, name);
    row.GetInt(2, buildVersion);
    row.GetInt(3, databaseVersion);
    return true;
}

bool ClsClientSet::Load(const ClsSqlCondition& where)
{
    if (LoadReplacing("SELECT id, name, buildVersion, databaseVersion FROM Clients", where))
        return true;
    SetErrorText("Failed to load clients");
    return false;
}

ClsPointer<ClsClient> ClsClientSet::ThisDevice(int64_t requestedId) const
{
    if (requestedId != 0)
        return ObjectById(requestedId);
    const int64_t sessionDevice = ClsSession::Current().idClient;
    if (sessionDevice != 0)
        return ObjectById(sessionDevice);
    // With exactly one client the walk meets only that one, so hash order cannot matter; with two
    // or more, the result stays empty.
    ClsPointer<ClsClient> only;
    if (Count() == 1)
        ForEach([&](const int64_t&, const ClsPointer<ClsClient>& client) { only = client; });
    return only;
}

bool ClsClientSet::ApplyReply(const ClsString& body, int64_t requestedId)
{
    ClsClientSet reply;
    if (!reply.ReadJsonText(body))
        return false;
    // An empty reply succeeds here, before any device check, and leaves the table as it was.
    if (reply.IsEmpty())
        return true;
    ClsPointer<ClsClient> device = reply.ThisDevice(requestedId);
    // The id must fit the 32-bit client id before the cast: 4294967296 (UINT32_MAX + 1) fails, and
    // so do 0 and negative ids.
    if (!device || device->id <= 0 || device->id > UINT32_MAX)
        return false;
    ClsClientSet stored;
    // Flags 1 | 2 | 4 (7) insert, save and delete, so the stored rows end as the reply's rows.
    if (!stored.Load(ClsSqlCondition()) || !stored.Merge(reply, kMergeInsert | kMergeUpdate | kMergeDelete))
        return false;
    ClsDatabase::DefaultDatabase().SetClientId(static_cast<uint32_t>(device->id));
    return true;
}
