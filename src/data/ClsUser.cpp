/*
 * Stores user accounts in the Users table of the default database and converts them to and from
 * JSON. Insert allocates the id, then writes the row and runs the registered default-folders maker
 * in one transaction. DeleteAccountData runs a fixed list of deletes, each binding the account id
 * to every "?", before removing the row itself in the same transaction. The password and salt
 * columns are always written as empty text.
 */
#include "data/ClsUser.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"

namespace {

// The column order here is the index order ReadRow reads.
const char* const kSelectUsers = "SELECT id, username, email, password, salt, name FROM Users";

// Set through SetDefaultFoldersMaker; while it is null, Insert fails and rolls back.
ClsUser::DefaultFoldersMaker g_foldersMaker = nullptr;

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// The statements of an account deletion, each with the account id for every
// "?".
const char* const kDeleteAccountStatements[] = {
    "DELETE FROM Plays WHERE idUser = ?",
    "DELETE FROM ServiceItems WHERE idSong IN (SELECT id FROM Songs WHERE "
    "idUser = ?) OR idSlide IN (SELECT id FROM "
    "Slides WHERE idUser = ?) OR idSlideFolder IN (SELECT id FROM SlideFolders "
    "WHERE idUser = ?) OR idArrangement IN "
    "(SELECT id FROM Arrangements WHERE idUser = ?)",
    "DELETE FROM ServiceItems WHERE idService IN (SELECT id FROM Services "
    "WHERE idUser = ?)",
    "DELETE FROM Services WHERE idUser = ?",
    "DELETE FROM Pages WHERE idArrangementSection IN (SELECT id FROM "
    "ArrangementSections WHERE idArrangement IN "
    "(SELECT id FROM Arrangements WHERE idUser = ?))",
    "DELETE FROM ArrangementSections WHERE idArrangement IN (SELECT id FROM "
    "Arrangements WHERE idUser = ?)",
    "DELETE FROM Arrangements WHERE idUser = ?",
    "DELETE FROM Songs WHERE idUser = ?",
    "DELETE FROM Slides WHERE idUser = ?",
    "DELETE FROM SlideFolders WHERE idUser = ?",
    "DELETE FROM Changes WHERE idUser = ?",
    "DELETE FROM Sessions WHERE idUser = ?",
};

// Prepares a fresh statement for one text and binds the id to each "?" found by scanning the text,
// so a statement may hold any number of them; no "?" may appear inside a quoted literal.
bool ExecuteForAccount(const char* sql, int64_t accountId)
{
    ClsRecordset statement = ClsRecordset::ForDefaultDatabase();
    if (!statement.Prepare(sql))
        return false;
    int index = 0;
    for (const char* at = sql; *at; ++at) {
        if (*at == '?' && !statement.BindId(index++, accountId))
            return false;
    }
    return statement.Execute();
}

} // namespace

void ClsUser::SetDefaultFoldersMaker(DefaultFoldersMaker maker)
{
    g_foldersMaker = maker;
}

bool ClsUser::UpgradeSchema(int32_t from, int32_t to)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // Only the steps 0 to 1 and 20 to 21 touch this table; every other step returns true with
    // nothing done.
    if (from == 0 && to == 1)
        return database.Execute("CREATE TABLE Users (id INTEGER PRIMARY KEY,username TEXT NOT "
                                "NULL,email TEXT NOT "
                                "NULL,password TEXT NOT NULL,salt TEXT NOT NULL,name TEXT NOT NULL)");
    if (from == 20 && to == 21)
        return database.Execute("ALTER TABLE Users ADD COLUMN legacyUser INTEGER NOT NULL DEFAULT 0");
    return true;
}

bool ClsUser::Insert()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // The counter lives across calls and is handed to AllocateId on each insert.
    static ClsPointer<int64_t> counter;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // The password and salt columns get empty text: the server's hash is not kept
    // here.
    if (!database.AllocateId("Users", id, counter)
        || !insert.Prepare("INSERT INTO Users(id, username, email, password, salt, "
                           "name) VALUES(?, ?, ?, '', '', ?)")) {
        SetErrorText("Failed to insert user");
        return false;
    }
    // The id is allocated and the statement prepared before the transaction starts, so a failure
    // there needs no rollback.
    if (!database.BeginTransaction())
        return false;
    bool ok = insert.BindId(0, id, true) && insert.BindText(1, username) && insert.BindText(2, email)
        && insert.BindText(3, name) && insert.Execute();
    ok = ok && database.ClientId() > 0 && g_foldersMaker && g_foldersMaker(id);
    // Any failure after BeginTransaction rolls back, so neither the row nor partly made folders
    // remain.
    if (!ok) {
        database.RollbackTransaction();
        SetErrorText("Failed to insert user");
        return false;
    }
    if (!database.CommitTransaction()) {
        SetErrorText("Failed to insert user");
        return false;
    }
    return true;
}

bool ClsUser::Update()
{
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    // An object with id 0 is refused before any statement runs.
    if (id == 0
        || !update.Prepare("UPDATE Users SET username = ?, email = ?, password = "
                           "'', salt = '', name = ? WHERE id = ?")
        || !update.BindText(0, username) || !update.BindText(1, email) || !update.BindText(2, name)
        || !update.BindId(3, id) || !update.Execute()) {
        SetErrorText("Failed to update user");
        return false;
    }
    return true;
}

bool ClsUser::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Users", id);
}

bool ClsUser::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("username").GetString(username);
    json.Get("email").GetString(email);
    // Password and salt from the JSON are dropped: both fields are cleared, matching the empty
    // stored columns.
    password.Clear();
    salt.Clear();
    json.Get("name").GetString(name);
    return true;
}

bool ClsUser::WriteJson(ClsJson& json) const
{
    // Clearing first discards any members the value held before it becomes an object.
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "username", ClsJson::FromString(username));
    SetMember(json, "email", ClsJson::FromString(email));
    SetMember(json, "password", ClsJson::FromString(password));
    SetMember(json, "salt", ClsJson::FromString(salt));
    SetMember(json, "name", ClsJson::FromString(name));
    return true;
}

bool ClsUser::SaveIfChanged(ClsUser& other)
{
    // All six fields equal means there is nothing to save, and true is returned without a write.
    if (id == other.id && username.Equals(other.username) && email.Equals(other.email)
        && password.Equals(other.password) && salt.Equals(other.salt) && name.Equals(other.name))
        return true;
    return SaveChanges(other);
}

bool ClsUser::LoadById(int64_t accountId)
{
    ClsString where;
    where.Format("id = %lld", static_cast<long long>(accountId));
    // Reading into a separate object leaves this one unchanged when the query fails or finds no
    // row.
    ClsUser found;
    bool got = false;
    if (!ForEachRow(kSelectUsers, ClsSqlCondition(where), ClsString(),
            [&](ClsRecordset& row) {
                got = found.ReadRow(row);
                return true;
            })
        || !got)
        return false;
    username = found.username;
    email = found.email;
    password = found.password;
    salt = found.salt;
    name = found.name;
    // The id is set from the argument, not from the row read.
    id = accountId;
    return true;
}

bool ClsUser::DeleteAccountData()
{
    if (id <= 1)
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    bool ok = true;
    // Deletes run in the array's order, rows that point to others before the rows they point to,
    // and the first failure stops the loop.
    for (const char* sql : kDeleteAccountStatements) {
        if (!ExecuteForAccount(sql, id)) {
            ok = false;
            break;
        }
    }
    // Remove runs only after every delete succeeded; either failure rolls back the whole
    // transaction.
    if (!ok || !Remove()) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsUser::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetText(1, username);
    row.GetText(2, email);
    row.GetText(3, password);
    row.GetText(4, salt);
    row.GetText(5, name);
    return true;
}

bool ClsUserSet::Load(const ClsSqlCondition& where)
{
    // A failed load clears the set, yet the method still returns true.
    if (!LoadReplacing(kSelectUsers, where))
        Clear();
    return true;
}
