/*
 * Keeps plays in the Plays table of the default connection. The schema steps create and later
 * rebuild the table; ClsPlay writes, reads and compares single rows and JSON; and the set and list
 * load plays filtered by the signed-in user and by request parameters. InsertWithChange is the
 * path for a signed-in user's new play: it may ask the registered song check, then inserts the
 * play and records a change, all in one transaction.
 */
#include "data/ClsPlay.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/LogFile.h"

#include <cmath>
#include <cstdlib>

namespace {

// This column order fixes the indexes ReadRow reads, from 0 id to 7 uploaded.
const char* const kSelectPlays = "SELECT id, idUser, idSong, idStructuredSong, datetime, length, "
                                 "externalScreen, uploaded FROM Plays";

// Null until SetSongChangeCheck; while it is null, InsertWithChange refuses every play that names
// a song.
ClsPlay::SongChangeCheck g_songChangeCheck = nullptr;

bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// A whole text that reads as one finite number.
bool ReadNumber(const ClsString& text, double& value)
{
    const char* start = text.Text();
    // Empty text is refused here because strtod would accept it as 0, with end already at the
    // terminator.
    if (!*start)
        return false;
    char* end = nullptr;
    value = std::strtod(start, &end);
    // The whole text must be consumed and finite: "12.5" passes, "12abc" stops at 'a', and "inf"
    // or "nan" fail isfinite.
    return end && *end == '\0' && std::isfinite(value);
}

bool AndNumber(ClsSqlCondition& where, const char* condition, const ClsString& text)
{
    double value = 0;
    if (!ReadNumber(text, value))
        return false;
    ClsSqlCondition part(condition);
    part.AddDouble(value);
    where.And(part);
    return true;
}

bool AndDateTime(ClsSqlCondition& where, const char* condition, const ClsString& text)
{
    // The bound text is the parsed value's ToText, the form Insert and Update store, not the
    // caller's raw text; text that does not parse refuses the parameter.
    ClsDateTime value = ClsDateTime::Parse(text);
    if (value.IsNull())
        return false;
    ClsSqlCondition part(condition);
    part.AddText(value.ToText());
    where.And(part);
    return true;
}

bool CreatePlays()
{
    // The first version: idSong is NOT NULL and there is no idStructuredSong column; RebuildPlays
    // brings both changes.
    return Sql("CREATE TABLE Plays (id INTEGER PRIMARY KEY,idUser INTEGER "
               "NULL,idSong INTEGER NOT NULL,datetime REAL "
               "NOT NULL,length REAL NOT NULL,externalScreen INTEGER NOT "
               "NULL,uploaded REAL NOT NULL,FOREIGN "
               "KEY(idUser) REFERENCES Users(id),FOREIGN KEY(idSong) REFERENCES "
               "Songs(id))");
}

bool RebuildPlays()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // All four statements run in one transaction, so a failure after DROP TABLE still leaves the
    // old Plays in place.
    if (!database.BeginTransaction())
        return false;
    // Copying into a new table is how idSong loses NOT NULL and idStructuredSong is added; every
    // copied row gets NULL there.
    bool ok = Sql("CREATE TABLE PlaysNew (id INTEGER PRIMARY KEY,idUser INTEGER "
                  "NULL,idSong INTEGER NULL,"
                  "idStructuredSong INTEGER NULL,datetime REAL NOT NULL,length "
                  "REAL NOT NULL,externalScreen INTEGER "
                  "NOT NULL,uploaded REAL NOT NULL,FOREIGN KEY(idUser) "
                  "REFERENCES Users(id),FOREIGN KEY(idSong) "
                  "REFERENCES Songs(id),FOREIGN KEY(idStructuredSong) REFERENCES "
                  "StructuredSongs(id))")
        && Sql("INSERT INTO PlaysNew (id, idUser, idSong, idStructuredSong, "
               "datetime, length, externalScreen, "
               "uploaded) SELECT id, idUser, idSong, NULL, datetime, length, "
               "externalScreen, uploaded FROM Plays")
        && Sql("DROP TABLE Plays") && Sql("ALTER TABLE PlaysNew RENAME TO Plays");
    if (ok)
        return database.CommitTransaction();
    database.RollbackTransaction();
    return false;
}

} // namespace

void ClsPlay::SetSongChangeCheck(SongChangeCheck check)
{
    g_songChangeCheck = check;
}

bool ClsPlay::UpgradeTable(int32_t from, int32_t to)
{
    // Only single steps act: 0 to 1 creates, 5 to 6 rebuilds, another single step such as 3 to 4
    // changes nothing, and a jump such as 0 to 2 returns true untouched.
    if (to != from + 1)
        return true;
    bool ok = true;
    if (from == 0)
        ok = CreatePlays();
    else if (from == 5)
        ok = RebuildPlays();
    if (!ok)
        LogPrintf("Failed to upgrade plays from %ld to %ld\n", static_cast<long>(from), static_cast<long>(to));
    return ok;
}

void ClsPlay::RegisterSnapshotSource()
{
    // Lets change snapshots of kChangeTablePlays load their objects through ClsPlaySet.
    ClsChange::SetSnapshotSource(kChangeTablePlays, LoadSnapshotObjects<ClsPlaySet>);
}

bool ClsPlay::InsertWithChange()
{
    // Only a new play owned by the signed-in user passes; with nobody signed in, the play is
    // inserted alone, without a change record or transaction.
    if (id != 0 || idUser != SignedInUserId())
        return false;
    if (idUser == 0)
        return Insert();
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // A play naming a song needs the registered check to accept that song; plays without a song
    // skip it.
    bool ok = idSong == 0 || (g_songChangeCheck && g_songChangeCheck(idSong));
    ok = ok && Insert();
    if (ok) {
        ClsChange change;
        change.idTable = kChangeTablePlays;
        change.change = kChangeInserted;
        // The change carries the id Insert has just assigned, so it must be recorded after the
        // insert.
        change.idObject = id;
        change.idUser = idUser;
        ok = change.Record(*this);
    }
    // A failed commit is not rolled back again here, because the connection already ends the
    // transaction as rolled back; inside an outer transaction the rollback instead makes the
    // outermost commit report false.
    if (ok && database.CommitTransaction())
        return true;
    if (!ok)
        database.RollbackTransaction();
    // Resetting the id lets a retry allocate a fresh id instead of reusing one whose row was not
    // committed.
    id = 0;
    return false;
}

bool ClsPlay::Insert()
{
    // Class-wide counter shared with the connection's entry for "Plays"; it supplies the next id
    // when id is 0 or temporary.
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("Plays", id, counter))
        return false;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // With the true flag an id of 0 is stored as NULL, and ReadRow reads those columns with the
    // same flag.
    return insert.Prepare("INSERT INTO Plays(id, idUser, idSong, "
                          "idStructuredSong, datetime, length, externalScreen, "
                          "uploaded) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
        && insert.BindId(0, id) && insert.BindId(1, idUser, true) && insert.BindId(2, idSong, true)
        && insert.BindId(3, idStructuredSong, true) && insert.BindText(4, datetime.ToText())
        && insert.BindDouble(5, length) && insert.BindBool(6, externalScreen) && insert.BindText(7, uploaded.ToText())
        && insert.Execute();
}

bool ClsPlay::Update()
{
    if (id == 0)
        return false;
    // An ownerless play keeps its owner NULL, as the insert stored it.
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE Plays SET idUser = ?, idSong = ?, "
                          "idStructuredSong = ?, datetime = ?, length = ?, "
                          "externalScreen = ?, uploaded = ? WHERE id = ?")
        && update.BindId(0, idUser, true) && update.BindId(1, idSong, true) && update.BindId(2, idStructuredSong, true)
        && update.BindText(3, datetime.ToText()) && update.BindDouble(4, length) && update.BindBool(5, externalScreen)
        && update.BindText(6, uploaded.ToText()) && update.BindId(7, id) && update.Execute();
}

bool ClsPlay::Remove()
{
    // A plain row delete; unlike InsertWithChange, it records no change.
    return ClsDatabase::DefaultDatabase().DeleteRow("Plays", id);
}

bool ClsPlay::ReadJson(const ClsJson& json)
{
    // Nothing is validated here; the result is always true.
    json.Get("id").GetInt64(id);
    json.Get("idUser").GetInt64(idUser);
    json.Get("idSong").GetInt64(idSong);
    json.Get("idStructuredSong").GetInt64(idStructuredSong);
    json.Get("datetime").GetDateTime(datetime);
    json.Get("length").GetDouble(length);
    json.Get("externalScreen").GetBool(externalScreen);
    json.Get("uploaded").GetDateTime(uploaded);
    return true;
}

bool ClsPlay::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "idSong", ClsJson::FromId(idSong));
    SetMember(json, "idStructuredSong", ClsJson::FromId(idStructuredSong));
    SetMember(json, "datetime", ClsJson::FromDateTime(datetime));
    SetMember(json, "length", ClsJson::FromDouble(length));
    SetMember(json, "externalScreen", ClsJson::FromBool(externalScreen));
    SetMember(json, "uploaded", ClsJson::FromDateTime(uploaded));
    return true;
}

bool ClsPlay::SaveIfChanged(ClsPlay& other)
{
    // Every field, length included, must match exactly for the write to be skipped; any difference
    // goes to the base class's SaveChanges.
    if (id == other.id && idUser == other.idUser && idSong == other.idSong && idStructuredSong == other.idStructuredSong
        && datetime.Equals(other.datetime) && length == other.length && externalScreen == other.externalScreen
        && uploaded.Equals(other.uploaded))
        return true;
    return SaveChanges(other);
}

bool ClsPlay::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idUser, true);
    row.GetInt64(2, idSong, true);
    row.GetInt64(3, idStructuredSong, true);
    row.GetDateTime(4, datetime);
    row.GetDouble(5, length);
    row.GetBool(6, externalScreen);
    row.GetDateTime(7, uploaded);
    return true;
}

bool ClsPlay::WhereFromParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    // Each parameter adds one condition, for example longer=30 adds "length > ?" bound to 30.0; a
    // name not listed below leaves ok false and refuses the whole request.
    for (const ClsParameter& parameter : parameters) {
        const ClsString& name = parameter.name;
        const ClsString& value = parameter.value;
        bool ok = false;
        // The column name comes from the parameter name, but only these three fixed names reach
        // AndDigits; externalScreen below is compared as a number, so "1" works and "yes" refuses.
        if (name.EqualsText("id") || name.EqualsText("idSong") || name.EqualsText("idStructuredSong"))
            ok = where.AndDigits(name.Text(), "=", value);
        else if (name.EqualsText("since"))
            ok = AndDateTime(where, "datetime > ?", value);
        else if (name.EqualsText("upto"))
            ok = AndDateTime(where, "datetime <= ?", value);
        else if (name.EqualsText("longer"))
            ok = AndNumber(where, "length > ?", value);
        else if (name.EqualsText("shorter"))
            ok = AndNumber(where, "length <= ?", value);
        else if (name.EqualsText("externalScreen"))
            ok = AndNumber(where, "externalScreen = ?", value);
        // Stops at the first bad parameter; conditions already added remain in where.
        if (!ok)
            return false;
    }
    return true;
}

bool ClsPlaySet::Load(const ClsSqlCondition& where)
{
    ClsString text;
    text.Format("idUser = %lld", static_cast<long long>(SignedInUserId()));
    ClsSqlCondition condition(text);
    condition.And(where, true);
    return LoadReplacing(kSelectPlays, condition);
}

bool ClsPlaySet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    return ClsPlay::WhereFromParameters(parameters, where);
}

bool ClsPlayList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    ClsString text;
    int64_t idUser = SignedInUserId();
    // With nobody signed in, the list shows ownerless plays, which Insert stored with a NULL
    // owner.
    if (idUser != 0)
        text.Format("idUser = %lld", static_cast<long long>(idUser));
    else
        text = "idUser IS NULL";
    ClsSqlCondition condition(text);
    condition.And(where, true);
    return LoadAdding(kSelectPlays, condition, order);
}

bool ClsPlayList::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    return ClsPlay::WhereFromParameters(parameters, where);
}
