/*
 * Keeps the local change log in the Changes table and carries it to and from the server. Record
 * writes a row with the edited object's JSON snapshot, reusing the row it points to only while
 * that row is unsent and unfrozen. PrepareUpload freezes unsent rows while building the outgoing
 * document; MarkUploaded then stamps their upload times through Update, which lets a frozen or
 * sent row learn only that time. Merge stores received rows and replays the new ones onto local
 * objects through per-table replay sets in one transaction. Snapshot sources and replay factories
 * sit in two arrays indexed by table code.
 */
#include "data/ClsChange.h"

#include "data/ChangeReplay.h"
#include "data/ClsDatabase.h"
#include "data/ClsParameterFilter.h"
#include "data/ClsRecordset.h"
#include "data/ClsStatementCache.h"
#include "data/JsonDateTime.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/LogFile.h"

#include <map>
#include <tuple>

namespace {

// Bit n set for each accepted table code n.
constexpr uint32_t kAcceptedTableCodes = 0x3CA;
// Size of every per-table array here; IsChangeTableCode keeps each index below it, so no code at
// or above it reaches an array.
constexpr int32_t kTableCodeCount = 10;

// Column order matches ReadRow: id at 0, then the fields ReadFields reads from index 1.
const char* const kSelectChanges = "SELECT id, idTable, idObject, idUser, datetime, change, object, uploaded FROM Changes";

// Indexed by table code; only SetSnapshotSource writes here and only for accepted codes, so
// entries for other codes stay null.
ClsChange::SnapshotSource g_snapshotSources[kTableCodeCount] = {};
// Filled by SetChangeReplayTable in the same way; a null entry makes NewChangeReplaySet return
// empty.
ChangeReplaySetFactory g_replayTables[kTableCodeCount] = {};

// The snapshot column: NULL and the text "null" both read as null, and so does a text
// that is not JSON (logged by the recordset).
void ReadSnapshot(ClsRecordset& row, int column, ClsJson& snapshot)
{
    snapshot.SetNull();
    row.GetJson(column, snapshot, true);
}

// With nullIfEmpty an empty date-time is stored as NULL, as for uploaded; datetime passes false
// and is always bound as text.
bool BindDateTime(ClsRecordset& statement, int index, const ClsDateTime& value, bool nullIfEmpty)
{
    if (nullIfEmpty && value.IsNull())
        return statement.BindNull(index);
    return statement.BindText(index, value.ToText());
}

// The snapshot as stored: its text form, NULL when that is empty.
bool BindSnapshot(ClsRecordset& statement, int index, const ClsJson& snapshot)
{
    ClsString text = snapshot.ToText();
    if (text.IsEmpty())
        return statement.BindNull(index);
    return statement.BindText(index, text);
}

// The server may set "changeCutoff": rows dated before it are not written. A value
// that does not read as a date-time is no cut-off.
ClsDateTime ChangeCutoff()
{
    ClsDateTime cutoff;
    SettingsGetDateTime("changeCutoff", cutoff);
    return cutoff;
}

// With no cut-off set, nothing counts as before it.
bool IsBeforeCutoff(const ClsDateTime& datetime)
{
    ClsDateTime cutoff = ChangeCutoff();
    return !cutoff.IsNull() && datetime.IsBefore(cutoff);
}

// idTable, idObject, idUser, datetime, change, object, uploaded from index first on.
bool BindFields(ClsRecordset& statement, int first, const ClsChange& row)
{
    // Bind order matches the column lists of both the INSERT and the UPDATE below; the chain stops
    // at the first bind that fails.
    return statement.BindInt(first, row.idTable) && statement.BindId(first + 1, row.idObject)
           && statement.BindId(first + 2, row.idUser, true) && BindDateTime(statement, first + 3, row.datetime, false)
           && statement.BindInt(first + 4, row.change) && BindSnapshot(statement, first + 5, row.object)
           && BindDateTime(statement, first + 6, row.uploaded, true);
}

void SetMember(ClsJson& json, const char* key, ClsJson value)
{
    json.SetMember(key, value);
}

} // namespace

bool IsChangeTableCode(int32_t idTable)
{
    // The range test comes first so the shift never uses a negative count or one past the mask;
    // for example -1 and 10 are rejected without shifting.
    return idTable >= 0 && idTable < kTableCodeCount && (kAcceptedTableCodes >> idTable) & 1;
}

void ClsChange::SetSnapshotSource(int32_t idTable, SnapshotSource source)
{
    // Unaccepted codes are ignored without error.
    if (IsChangeTableCode(idTable))
        g_snapshotSources[idTable] = source;
}

// Records one local edit of edited in this row: true without writing for a row without owner,
// false for an unaccepted table or a zero object id.
bool ClsChange::Record(const ClsDataObjectBase& edited)
{
    if (!IsChangeTableCode(idTable))
        return false;
    if (idUser == 0)
        return true;
    if (idObject == 0)
        return false;

    // Deletion rows carry no snapshot; other rows take the edited object's current JSON.
    if (change == kChangeDeleted) {
        object.SetNull();
    } else {
        ClsJson snapshot;
        if (!edited.WriteJson(snapshot))
            return false;
        // An existing row whose snapshot is unchanged needs no write and keeps its old datetime.
        if (id != 0 && object.Equals(snapshot))
            return true;
        object = std::move(snapshot);
    }

    // The row this object points to may have been sent, frozen or dropped since; then the edit
    // starts a fresh row instead of rewriting one the server has or will get.
    if (id != 0) {
        ClsChange stored;
        bool found = false, frozen = false;
        if (!stored.LoadRow(id, found, frozen))
            return false;
        // A stored row with this id but another table, object or owner is not this edit's row, so
        // the edit fails rather than overwrite it.
        if (found && (stored.idTable != idTable || stored.idObject != idObject || stored.idUser != idUser))
            return false;
        if (!found || frozen || !stored.uploaded.IsNull()) {
            id = 0;
            uploaded.Clear();
            // The object already exists through an earlier row, so the fresh row records an
            // update; that earlier insert row keeps its kind.
            if (change == kChangeInserted)
                change = kChangeUpdated;
        }
    }

    // The time is set just before the write, so a reused row shows the time of its latest edit.
    datetime = ClsDateTime::NowUtc();
    return id != 0 ? Update() : Insert();
}

bool ClsChange::Insert()
{
    if (!IsChangeTableCode(idTable))
        return false;
    // A row dated before the server's cut-off is skipped but reported as written, and id is left
    // as it was, so a new row keeps id 0.
    if (IsBeforeCutoff(datetime))
        return true;
    // Static, so the same counter object is handed to AllocateId on every insert for the life of
    // the program.
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("Changes", id, counter))
        return false;
    ClsCachedStatement insert("INSERT INTO Changes(id, idTable, idObject, idUser, datetime, change, object, uploaded) "
                              "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    // Parameter 0 is the id; the other seven fields follow from 1 in BindFields order.
    return insert.IsPrepared() && insert->BindId(0, id) && BindFields(insert.Statement(), 1, *this)
           && insert.Execute();
}

bool ClsChange::Update()
{
    // A row never stored (id 0) cannot be updated; Record sends those to Insert.
    if (!IsChangeTableCode(idTable) || id == 0)
        return false;
    if (IsBeforeCutoff(datetime))
        return true;
    ClsChange stored;
    bool found = false, frozen = false;
    // The row as stored decides which form of update is allowed.
    if (!stored.LoadRow(id, found, frozen) || !found)
        return false;

    // Unsent, unfrozen rows are rewritten in full; parameter 7 is the id of the WHERE clause.
    if (!frozen && stored.uploaded.IsNull()) {
        ClsCachedStatement update("UPDATE Changes SET idTable = ?, idObject = ?, idUser = ?, datetime = ?, "
                                  "change = ?, object = ?, uploaded = ? WHERE id = ?");
        return update.IsPrepared() && BindFields(update.Statement(), 0, *this) && update->BindId(7, id)
               && update.Execute();
    }

    // A row handed to the server keeps its content; it may only learn its upload time.
    ClsJson mine = object;
    // Both sides are copies, so clearing a member below changes neither this row nor the stored
    // one.
    ClsJson theirs = stored.object;
    if (idTable == kChangeTableArrangements && change == kChangeInserted) {
        // An arrangement's insert row compares without the song it carries.
        mine.MemberRef("song").SetNull();
        theirs.MemberRef("song").SetNull();
    }
    // Any difference outside uploaded refuses the update, for example a datetime that moved by a
    // second.
    if (idTable != stored.idTable || idObject != stored.idObject || idUser != stored.idUser
        || datetime.Differs(stored.datetime) || change != stored.change || mine.Differs(theirs))
        return false;
    // Equal content and no upload time: nothing to write.
    if (uploaded.IsNull())
        return true;
    ClsCachedStatement update("UPDATE Changes SET uploaded = ? WHERE id = ?");
    return update.IsPrepared() && BindDateTime(update.Statement(), 0, uploaded, true) && update->BindId(1, id)
           && update.Execute();
}

// Accepts only an object whose idTable is an integer from 1 to 9 that IsChangeTableCode also
// accepts; the other members are read without checking their results, so it fails only for a
// non-object or a bad table code.
bool ClsChange::ReadJson(const ClsJson& json)
{
    if (!json.IsObject())
        return false;
    const ClsJson& table = json.Get("idTable");
    if (!table.IsInteger() || table.IntegerValue() < 1 || table.IntegerValue() > 9
        || !IsChangeTableCode(static_cast<int32_t>(table.IntegerValue())))
        return false;
    json.Get("id").GetInt64(id);
    table.GetInt32(idTable);
    json.Get("idObject").GetInt64(idObject);
    json.Get("idUser").GetInt64(idUser);
    JsonGetDateTime(json.Get("datetime"), datetime);
    json.Get("change").GetInt32(change);
    // The snapshot is taken as received, whatever its JSON type.
    object = json.Get("object");
    JsonGetDateTime(json.Get("uploaded"), uploaded);
    return true;
}

// Writes the eight members ReadJson reads and always reports true.
bool ClsChange::WriteJson(ClsJson& json) const
{
    json.SetNull();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idTable", ClsJson::FromInt32(idTable));
    SetMember(json, "idObject", ClsJson::FromId(idObject));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "datetime", JsonFromDateTime(datetime));
    SetMember(json, "change", ClsJson::FromInt32(change));
    SetMember(json, "object", object);
    SetMember(json, "uploaded", JsonFromDateTime(uploaded));
    return true;
}

bool ClsChange::SaveIfChanged(ClsChange& other)
{
    // Equal in every field but id: nothing to save, reported as success.
    if (idTable == other.idTable && idObject == other.idObject && idUser == other.idUser
        && !datetime.Differs(other.datetime) && change == other.change && !object.Differs(other.object)
        && !uploaded.Differs(other.uploaded))
        return true;
    return SaveChanges(other);
}

// Loads a non-discarded row by id; found tells whether it exists, and the return is false only
// when the statement cannot be prepared or bound, or a step fails.
bool ClsChange::LoadRow(int64_t rowId, bool& found, bool& frozen)
{
    found = false;
    frozen = false;
    ClsCachedStatement statement("SELECT idTable,idObject,idUser,datetime,change,object,uploaded,frozen FROM Changes "
                                 "WHERE id = ? AND discarded = 0");
    ClsRecordset& query = statement.Statement();
    if (!statement.IsPrepared() || !query.BindId(0, rowId))
        return false;
    if (!statement.Next())
        return ClsDatabase::DefaultDatabase().ErrorCode() == 0; // no row, or a failed step
    found = true;
    id = rowId;
    ReadFields(query, 0);
    int64_t frozenValue = 0;
    query.GetInt64(7, frozenValue, true);
    // Any non-zero value of the frozen column counts as frozen.
    frozen = frozenValue != 0;
    return true;
}

// Sets newest when this row is the latest non-discarded row of its owner's object, latest meaning
// greatest datetime and, on equal times, greatest id; with no such row at all it counts as newest
// too.
bool ClsChange::IsNewest(bool& newest) const
{
    newest = false;
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    if (!query.Prepare("SELECT id FROM Changes WHERE discarded = 0 AND idUser = ? AND idTable = ? AND idObject = ? "
                       "ORDER BY datetime DESC, id DESC LIMIT 1")
        || !query.BindId(0, idUser) || !query.BindInt(1, idTable) || !query.BindId(2, idObject))
        return false;
    // No row from Next(false) is either the end or a failure; the error code tells them apart.
    if (!query.Next(false)) {
        if (ClsDatabase::DefaultDatabase().ErrorCode() != 0)
            return false; // the step failed
        newest = true;
        return true;
    }
    int64_t newestId = 0;
    query.GetInt64(0, newestId);
    newest = newestId == id;
    return true;
}

bool ClsChange::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    ReadFields(row, 1);
    return true;
}

// Reads seven columns from first on in BindFields order; LoadRow passes 0, ReadRow 1.
void ClsChange::ReadFields(ClsRecordset& row, int first)
{
    row.GetInt(first, idTable);
    row.GetInt64(first + 1, idObject);
    row.GetInt64(first + 2, idUser, true);
    row.GetDateTime(first + 3, datetime);
    row.GetInt(first + 4, change);
    ReadSnapshot(row, first + 5, object);
    row.GetDateTime(first + 6, uploaded);
}

// Appends the matching non-discarded rows to list, ordered by datetime then id unless order says
// otherwise, and fills the null snapshots of non-deletion rows from the live objects.
bool ClsChange::LoadResolved(ClsChangeList& list, const ClsSqlCondition& filter, const ClsString& order)
{
    ClsSqlCondition where("discarded = 0");
    where.And(filter, true);
    ClsList<int64_t> ids[kTableCodeCount];
    ClsMap<int64_t, bool> seen[kTableCodeCount];
    bool ok = ForEachRow(kSelectChanges, where, order.HasText() ? order : ClsString("datetime, id"),
                         [&](ClsRecordset& row) {
                             ClsPointer<ClsChange> change = ClsPointer<ClsChange>::Make();
                             change->ReadRow(row);
                             // An unaccepted table code ends the loop by returning false from the
                             // callback, before the row is appended.
                             if (!IsChangeTableCode(change->idTable))
                                 return false;
                             // Each object that needs a snapshot is collected once per table, in
                             // first-seen order.
                             if (change->change != kChangeDeleted && change->object.IsNull()
                                 && !seen[change->idTable].Contains(change->idObject)) {
                                 seen[change->idTable].Set(change->idObject, true);
                                 ids[change->idTable].Append(change->idObject);
                             }
                             return list.Append(std::move(change));
                         });
    if (!ok)
        return false;

    ClsMap<int64_t, ClsPointer<ClsDataObjectBase>> objects[kTableCodeCount];
    // One source call per table with objects to resolve; a table without a registered source
    // leaves its rows' snapshots null.
    for (int32_t code = 0; code < kTableCodeCount; ++code) {
        if (ids[code].IsEmpty() || !g_snapshotSources[code])
            continue;
        if (!g_snapshotSources[code](ids[code], objects[code]))
            return false;
    }
    // Rows whose object the source did not return also keep a null snapshot.
    for (const ClsPointer<ClsChange>& change : list) {
        if (!change || change->change == kChangeDeleted || !change->object.IsNull()
            || !IsChangeTableCode(change->idTable))
            continue;
        if (ClsPointer<ClsDataObjectBase>* found = objects[change->idTable].Find(change->idObject))
            (*found)->WriteJson(change->object);
    }
    return true;
}

// Runs one schema step from the version before to the next; any other pair of versions, and any
// step not listed, does nothing and succeeds.
bool ClsChange::UpgradeTable(int32_t from, int32_t to)
{
    if (to != from + 1)
        return true;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    // Each case is the step from version from to from + 1: 12 creates Changes, 13 adds frozen, 14
    // creates ChangeRevisions, 15 adds baseRevision, 16 adds discarded, 17 resets baseRevision, 18
    // drops both again.
    switch (from) {
    case 12:
        return database.Execute("CREATE TABLE IF NOT EXISTS Changes (id INTEGER PRIMARY KEY, idTable INTEGER NOT NULL, "
                                "idObject INTEGER NOT NULL, idUser INTEGER NULL, datetime REAL NOT NULL, change "
                                "INTEGER NOT NULL, object TEXT NULL, uploaded REAL NULL, FOREIGN KEY(idUser) "
                                "REFERENCES Users(id))");
    case 13:
        return database.Execute("ALTER TABLE Changes ADD frozen INTEGER NOT NULL DEFAULT 0");
    case 14:
        return database.Execute("CREATE TABLE ChangeRevisions (idUser INTEGER NOT NULL, idTable INTEGER NOT NULL, "
                                "idObject INTEGER NOT NULL, revision INTEGER NOT NULL CHECK(revision >= 0), PRIMARY "
                                "KEY(idUser, idTable, idObject))");
    case 15:
        return database.Execute("ALTER TABLE Changes ADD baseRevision INTEGER NOT NULL DEFAULT -1");
    case 16:
        return database.Execute("ALTER TABLE Changes ADD discarded INTEGER NOT NULL DEFAULT 0");
    case 17:
        // Only uploaded rows of table code 8 get their baseRevision reset to -1.
        return database.Execute("UPDATE Changes SET baseRevision = -1 WHERE idTable = 8 AND uploaded IS NOT NULL");
    case 18: {
        // The table and the column go in one transaction, so a failure of either leaves both in
        // place.
        if (!database.BeginTransaction())
            return false;
        if (database.Execute("DROP TABLE IF EXISTS ChangeRevisions")
            && database.Execute("ALTER TABLE Changes DROP COLUMN baseRevision"))
            return database.CommitTransaction();
        database.RollbackTransaction();
        return false;
    }
    default:
        return true;
    }
}

// Loads rows of the signed-in user or without owner, unsent or uploaded at or after since,
// narrowed further by where.
bool ClsChangeList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    ClsSqlCondition filter("(idUser = ? OR idUser IS NULL) AND (uploaded >= ? OR uploaded IS NULL)");
    filter.AddId(SignedInUserId());
    filter.AddText(since.ToText());
    // Grouped, so that an "OR" in the caller's condition cannot reach other users' rows.
    filter.And(where, true);
    return ClsChange::LoadResolved(*this, filter, order);
}

// Only since is taken, the last one winning when several are given; where is left unchanged.
bool ClsChangeList::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)where;
    for (const ClsParameter& parameter : parameters) {
        if (parameter.name.EqualsText("since"))
            since = ClsDateTime::Parse(parameter.value);
    }
    return true;
}

const ClsParameterFilter* ClsChangeList::ParameterFilters() const
{
    // The list ends with a null entry; since and upto both filter the uploaded column.
    static const ClsParameterFilter filters[] = {
        {"id", "id", ClsParameterKind::Digits},
        {"idTable", "idTable", ClsParameterKind::Digits},
        {"idObject", "idObject", ClsParameterKind::Digits},
        {"since", "uploaded", ClsParameterKind::SinceText},
        {"upto", "uploaded", ClsParameterKind::UptoText},
        {nullptr, nullptr, ClsParameterKind::Option},
    };
    return filters;
}

void SetChangeReplayTable(int32_t idTable, ChangeReplaySetFactory factory)
{
    if (IsChangeTableCode(idTable))
        g_replayTables[idTable] = factory;
}

std::unique_ptr<ClsChangeReplaySet> NewChangeReplaySet(int32_t idTable)
{
    // Empty for an unaccepted or unregistered code; each call makes a new set.
    if (!IsChangeTableCode(idTable) || !g_replayTables[idTable])
        return nullptr;
    return g_replayTables[idTable]();
}

namespace ChangeReplayDetail {

// With no signed-in user (0) every row is refused. Example: user 7, row owner 7, snapshot id equal
// to the row's object id and snapshot owner 7 gives true; a snapshot owned by 8 is refused and
// logged.
bool MayApply(const ClsChange& row, int64_t snapshotId, int64_t snapshotOwner, bool hasSnapshot)
{
    const int64_t user = SignedInUserId();
    if (user != 0 && row.idUser == user && (!hasSnapshot || (snapshotId == row.idObject && snapshotOwner == user)))
        return true;
    LogPrintf("Warning: change %lld refused for object %lld\n", static_cast<long long>(row.id),
              static_cast<long long>(row.idObject));
    return false;
}

} // namespace ChangeReplayDetail

// Builds the document of every unsent row and freezes those rows in one transaction: either the
// document is returned and the rows are frozen, or the document is null and nothing changed.
bool ClsChangeList::PrepareUpload(ClsJson& document)
{
    document.SetNull();
    if (SignedInUserId() == 0)
        return false; // rows without owner are never sent on their own
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // With since cleared, the uploaded IS NULL condition alone decides which rows load.
    since.Clear();
    bool ok = Load("uploaded IS NULL", "id");
    if (ok) {
        ToOutgoingJson(document);
        ok = !document.IsNull();
    }
    for (const ClsPointer<ClsChange>& row : *this) {
        if (!ok)
            break;
        // The resolved snapshot is stored with the freeze, so the row keeps exactly what was sent
        // and a later Update compares against it; Record then starts a new row for further edits.
        ClsCachedStatement freeze("UPDATE Changes SET frozen = 1, object = ? WHERE id = ? AND frozen = 0 AND "
                                  "uploaded IS NULL");
        ok = freeze.IsPrepared() && BindSnapshot(freeze.Statement(), 0, row->object) && freeze->BindId(1, row->id)
             && freeze.Execute();
    }
    if (!ok) {
        database.RollbackTransaction();
        document.SetNull();
        return false;
    }
    if (database.CommitTransaction())
        return true;
    document.SetNull();
    return false;
}

bool ClsChangeList::MarkUploaded() const
{
    // Stamps upload times from the server's copies of rows: every row must belong to the signed-in
    // user and carry an upload time, or the whole batch is rolled back.
    const int64_t user = SignedInUserId();
    if (user == 0)
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    for (const ClsPointer<ClsChange>& row : *this) {
        bool ok = row && row->idUser == user && !row->uploaded.IsNull();
        if (ok) {
            ClsChange stored;
            bool found = false, frozen = false;
            ok = stored.LoadRow(row->id, found, frozen);
            // Only stored rows still frozen and unsent are stamped; missing or already stamped
            // rows are passed over, and Update refuses a row whose content differs from the stored
            // one.
            if (ok && found && frozen && stored.uploaded.IsNull()) {
                // A copy, since the list is const and Update is not.
                ClsChange received = *row;
                ok = received.Update();
            }
        }
        if (!ok) {
            database.RollbackTransaction();
            return false;
        }
    }
    return database.CommitTransaction();
}

namespace {

// An object named by received rows: owner, table code, object id.
using ChangedObject = std::tuple<int64_t, int32_t, int64_t>;

// The rows of the changed objects that the replay applies, in time order: every row of
// a slide or slide folder, and for the other tables the rows from the object's earliest
// new row on. The values are numbers and fixed-form date-time texts the program made.
bool LoadReplayRows(const std::map<ChangedObject, ClsDateTime>& earliest, ClsList<ClsPointer<ClsChange>>& rows)
{
    // One VALUES tuple per object; earliest must not be empty, as that would leave the VALUES
    // clause empty.
    ClsString values;
    for (const auto& [key, datetime] : earliest) {
        if (values.HasText())
            values.AppendText(",");
        ClsString one;
        one.Format("(%lld, %lld, %lld, '%s')", static_cast<long long>(std::get<0>(key)),
                   static_cast<long long>(std::get<1>(key)), static_cast<long long>(std::get<2>(key)),
                   datetime.ToText().Text());
        values.Append(one);
    }
    ClsString sql = "WITH Changed (idUser, idTable, idObject, datetime) AS (VALUES ";
    sql.Append(values);
    // Table codes 6 and 8 take every row of the object; the other codes only rows dated at or
    // after the object's earliest received row.
    sql.AppendText(") SELECT Changes.id, Changes.idTable, Changes.idObject, Changes.idUser, Changes.datetime, "
                   "Changes.change, Changes.object, Changes.uploaded FROM Changes, Changed WHERE Changes.discarded = 0 "
                   "AND Changes.idUser = Changed.idUser AND Changes.idTable = Changed.idTable AND Changes.idObject = "
                   "Changed.idObject AND (Changes.idTable IN (6,8) OR Changes.datetime >= Changed.datetime) ORDER BY "
                   "Changes.datetime, Changes.id");
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    if (!query.Prepare(sql))
        return false;
    while (query.Next(false)) {
        ClsPointer<ClsChange> row = ClsPointer<ClsChange>::Make();
        row->ReadRow(query);
        // An unaccepted code stops the load; the statement is finalized first.
        if (!IsChangeTableCode(row->idTable)) {
            query.Finalize();
            return false;
        }
        rows.Append(std::move(row));
    }
    // The loop also ends on a failed step, which only the error code shows.
    const bool clean = ClsDatabase::DefaultDatabase().ErrorCode() == 0;
    return query.Finalize() && clean;
}

} // namespace

// Merges received rows into the log and replays the ones new to it onto local objects; Merge runs
// it inside a transaction.
bool ClsChangeList::ApplyChangeRecords(const ClsDataObjectList<ClsChange>& incoming, int32_t flags)
{
    const ClsList<ClsPointer<ClsChange>>& received = incoming;
    // Every table code is checked before anything is read or written, so one bad row refuses the
    // whole batch.
    for (const ClsPointer<ClsChange>& row : received) {
        if (!IsChangeTableCode(row->idTable))
            return false;
    }
    if (received.IsEmpty())
        return true;

    // The stored rows with the received ids join the list, so that the known ids below
    // are exactly the rows the log held before.
    if (!ClsChange::LoadResolved(*this, ClsSqlCondition::IdIn(incoming.Ids()), ClsString()))
        return false;
    ClsMap<int64_t, bool> known;
    for (const ClsPointer<ClsChange>& row : AsList())
        known.Set(row->id, true);

    if (!DataObjectDetail::Merge<ClsChange>(AsList(), received, flags, true))
        return false;

    std::map<ChangedObject, ClsDateTime> earliest;
    // Only rows new to the log are replayed. Example: new rows for owner 7, table 3, object 42
    // dated 10:00 and 09:00 leave 09:00 as that object's earliest time.
    for (const ClsPointer<ClsChange>& row : received) {
        if (known.Contains(row->id))
            continue;
        // A row dated before the cut-off was not stored, but its time still counts.
        auto [entry, added] = earliest.try_emplace(ChangedObject(row->idUser, row->idTable, row->idObject),
                                                   row->datetime);
        if (!added && row->datetime.IsBefore(entry->second))
            entry->second = row->datetime;
    }
    // All received rows were known already: nothing to replay.
    if (earliest.empty())
        return true;

    ClsList<ClsPointer<ClsChange>> replay;
    if (!LoadReplayRows(earliest, replay))
        return false;
    // The replay writes many rows with the same few statements.
    ClsStatementCache statements;

    ClsList<int64_t> ids[kTableCodeCount];
    ClsMap<int64_t, bool> seen[kTableCodeCount];
    // Each replay row's object id is collected once per table, so every table with replay rows
    // gets a set below.
    for (const ClsPointer<ClsChange>& row : replay) {
        if (!seen[row->idTable].Contains(row->idObject)) {
            seen[row->idTable].Set(row->idObject, true);
            ids[row->idTable].Append(row->idObject);
        }
    }
    std::unique_ptr<ClsChangeReplaySet> sets[kTableCodeCount];
    for (int32_t code = 0; code < kTableCodeCount; ++code) {
        if (ids[code].IsEmpty())
            continue;
        sets[code] = NewChangeReplaySet(code);
        // A table with rows but no registered replay set fails the whole replay.
        if (!sets[code] || !sets[code]->Load(ids[code]))
            return false;
    }

    // Slides and folders take only their newest row, received or local. The replay list
    // holds every row of such an object in time order, so its last row there is the one
    // ClsChange::IsNewest would find, without a query per row.
    std::map<ChangedObject, int64_t> newest;
    // Later rows overwrite earlier ones, so each such object's entry ends as the id of its last
    // row in time order.
    for (const ClsPointer<ClsChange>& row : replay) {
        if (row->idTable == kChangeTableSlides || row->idTable == kChangeTableSlideFolders)
            newest[ChangedObject(row->idUser, row->idTable, row->idObject)] = row->id;
    }
    for (const ClsPointer<ClsChange>& row : replay) {
        // Every replay row's table was given a loaded set above.
        ClsChangeReplaySet& set = *sets[row->idTable];
        if (row->idTable == kChangeTableSlides || row->idTable == kChangeTableSlideFolders) {
            // Older rows are skipped, and so is a newest deletion of an object the set does not
            // hold.
            if (newest[ChangedObject(row->idUser, row->idTable, row->idObject)] != row->id
                || (row->change == kChangeDeleted && !set.Holds(row->idObject)))
                continue;
        }
        // The other tables' rows are applied one by one in time order; the first failure aborts
        // the replay.
        if (!set.Apply(row))
            return false;
    }
    return true;
}

bool ClsChangeList::Merge(const ClsDataObjectList<ClsChange>& other, int32_t flags)
{
    // The work is done on a copy, so a failure leaves this list as it was.
    ClsChangeList copy = *this;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // A failure rolls back every log and object write the replay made.
    if (!copy.ApplyChangeRecords(other, flags)) {
        database.RollbackTransaction();
        return false;
    }
    // A failed commit leaves the list as it was and reports the failure.
    if (!database.CommitTransaction())
        return false;
    *this = std::move(copy);
    return true;
}
