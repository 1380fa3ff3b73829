/*
 * Keeps slide folders in the table "SlideFolders". The schema steps create the table with six
 * shared folders and later add the loop column. Insert, Update and Remove each write one row
 * through a prepared statement or a delete by id, and ReadRow, ReadJson and WriteJson move the
 * five members between rows, JSON and the object. The set and the list read through the same
 * SELECT, whose column order ReadRow follows. The set adds the owner restriction through
 * RestrictToSignedInUser.
 */
#include "services/ClsSlideFolder.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsParameterFilter.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "services/ClsSlide.h"

namespace {

// Column order must match the indices ReadRow reads: 0 id, 1 idUser, 2 idParent, 3 name, 4 loop.
const char* const kSelectFolders = "SELECT id, idUser, idParent, name, loop FROM SlideFolders";

// Runs one statement on the default database; false when it fails.
bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// The request parameters of folder loads; values are bound, never spliced into the SQL.
const ClsParameterFilter kFolderParameters[] = {
    {"id", "id", ClsParameterKind::Digits},
    {"idUser", "idUser", ClsParameterKind::Digits},
    {"idParent", "idParent", ClsParameterKind::DigitsOrNull},
    {"name", "name", ClsParameterKind::Prefix},
    {nullptr, nullptr, ClsParameterKind::Option},
};

} // namespace

// Only a step of exactly one version does work. Step 1 to 2 creates and seeds the table, and step
// 11 to 12 adds loop. Any other step, and any jump such as 1 to 3, returns true without running
// SQL.
bool ClsSlideFolder::UpgradeTable(int32_t from, int32_t to)
{
    if (to != from + 1)
        return true;
    switch (from) {
    case 1:
        // The && stops the seeding when the CREATE fails. The seeded rows leave idUser and
        // idParent NULL, so they are shared top-level folders.
        return Sql("CREATE TABLE SlideFolders (id INTEGER PRIMARY KEY,idUser INTEGER NULL,idParent INTEGER NULL,name "
                   "TEXT NOT NULL,FOREIGN KEY(idUser) REFERENCES Users(id),FOREIGN KEY(idParent) REFERENCES "
                   "SlideFolders(id))")
               && Sql("INSERT INTO SlideFolders (name) VALUES('Bible Verses'),('Notices'),('Sermon "
                      "Notes'),('Song Lyrics'),('Prayers'),('Other')");
    case 11:
        // The DEFAULT fills the rows that already exist, so the NOT NULL column holds 0 (no
        // looping) for them.
        return Sql("ALTER TABLE SlideFolders ADD COLUMN loop INTEGER NOT NULL DEFAULT 0");
    default:
        return true;
    }
}

void ClsSlideFolder::RegisterSnapshotSource()
{
    // The change log gets its folder snapshots from a load of ClsSlideFolderSet.
    ClsChange::SetSnapshotSource(kChangeTableSlideFolders, LoadSnapshotObjects<ClsSlideFolderSet>);
}

bool ClsSlideFolder::Insert()
{
    // Static, so one counter lives for the whole program and is handed to AllocateId by every
    // folder insert. When allocation fails, nothing is written.
    static ClsPointer<int64_t> counter;
    if (!ClsDatabase::DefaultDatabase().AllocateId("SlideFolders", id, counter))
        return false;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // The extra true on idUser and idParent goes with the members' rule that 0 is stored as NULL.
    return insert.Prepare("INSERT INTO SlideFolders(id, idUser, idParent, name, loop) VALUES(?, ?, ?, ?, ?)")
           && insert.BindId(0, id) && insert.BindId(1, idUser, true) && insert.BindId(2, idParent, true)
           && insert.BindText(3, name) && insert.BindInt(4, loop) && insert.Execute();
}

bool ClsSlideFolder::Update()
{
    // A folder with id 0 was never inserted, so there is no row to update.
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    // idUser is not among the SET columns, which is why an update never moves a folder to another
    // owner.
    return update.Prepare("UPDATE SlideFolders SET idParent = ?, name = ?, loop = ? WHERE id = ?")
           && update.BindId(0, idParent, true) && update.BindText(1, name) && update.BindInt(2, loop)
           && update.BindId(3, id) && update.Execute();
}

bool ClsSlideFolder::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("SlideFolders", id);
}

bool ClsSlideFolder::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idUser").GetInt64(idUser);
    json.Get("idParent").GetInt64(idParent);
    json.Get("name").GetString(name);
    // Any value that ToBool takes as true is stored as 1, and anything else as 0.
    loop = json.Get("loop").ToBool() ? 1 : 0;
    return true;
}

bool ClsSlideFolder::WriteJson(ClsJson& json) const
{
    // Clearing first means no member of whatever json held before survives into the new object.
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "idParent", ClsJson::FromId(idParent));
    SetMember(json, "name", ClsJson::FromString(name));
    SetMember(json, "loop", ClsJson::FromBool(loop != 0));
    return true;
}

bool ClsSlideFolder::SaveIfChanged(ClsSlideFolder& other)
{
    // When all five members match, it returns true without writing. Because id is compared too, an
    // object with another id always goes to SaveChanges.
    if (id == other.id && idUser == other.idUser && idParent == other.idParent && loop == other.loop
        && name.Equals(other.name))
        return true;
    return SaveChanges(other);
}

bool ClsSlideFolder::ReadRow(ClsRecordset& row)
{
    // The results of the Get calls are not checked, so the row always counts as read.
    row.GetInt64(0, id);
    row.GetInt64(1, idUser, true);
    row.GetInt64(2, idParent, true);
    row.GetText(3, name);
    row.GetInt(4, loop);
    return true;
}

bool ClsSlideFolderSet::Load(const ClsSqlCondition& where)
{
    return LoadReplacing(kSelectFolders, where);
}

bool ClsSlideFolderSet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)parameters;
    // The request parameters are not used here. Only the owner restriction is added, and its false
    // (nobody signed in) fails the load.
    return RestrictToSignedInUser(where);
}

const ClsParameterFilter* ClsSlideFolderSet::ParameterFilters() const
{
    return kFolderParameters;
}

bool ClsSlideFolderList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    ClsRowQuery query;
    // Returning before Clear leaves the earlier contents in place when the statement cannot be
    // started.
    if (!query.Start(kSelectFolders, where, order))
        return true;
    List::Clear();
    while (query.Next()) {
        ClsPointer<ClsSlideFolder> folder = ClsPointer<ClsSlideFolder>::Make();
        folder->ReadRow(query.Row());
        List::Append(std::move(folder));
    }
    query.Finish();
    // The error text is emptied even when some rows were read only partly.
    SetErrorText(ClsString());
    return true;
}

const ClsParameterFilter* ClsSlideFolderList::ParameterFilters() const
{
    return kFolderParameters;
}
