/*
 * Stores, reads and compares rows of the Regions table in the same way as pages: Insert and Update
 * share one binder, so both statements must list idState, type, filename and offset in that order.
 * ReadJson refuses a filename that IsSafeOrEmptyPathComponent rejects, and the set reads and
 * writes JSON through the id-map helpers.
 */
#include "songs/ClsRegion.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongPaths.h"
#include "songs/SongTables.h"

namespace {

// idState, type, filename, offset from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsRegion& region)
{
    return statement.BindId(first, region.idState) && statement.BindInt(first + 1, region.type)
           && statement.BindTextInPlace(first + 2, region.filename) && statement.BindDouble(first + 3, region.offset);
}

} // namespace

bool ClsRegion::Insert()
{
    static ClsPointer<int64_t> counter;
    return InsertSongRow("Regions", "INSERT INTO Regions(id, idState, type, filename, offset) VALUES(?, ?, ?, ?, ?)", id, counter,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsRegion::Update()
{
    // The 4 matches the four columns bound before the WHERE id.
    return UpdateSongRow("UPDATE Regions SET idState = ?, type = ?, filename = ?, offset = ? WHERE id = ?", id, 4,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsRegion::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Regions", id);
}

bool ClsRegion::ReadJson(const ClsJson& json)
{
    ClsString name;
    json.Get("filename").GetString(name);
    // The filename is checked before any member is assigned, so a refused region keeps every value
    // it had. An empty name passes.
    if (!IsSafeOrEmptyPathComponent(name))
        return false;
    json.Get("id").GetInt64(id);
    json.Get("idState").GetInt64(idState);
    json.Get("type").GetInt32(type);
    // Swapped in only after the check, which leaves name holding the old filename.
    filename.Swap(name);
    json.Get("offset").GetDouble(offset);
    return true;
}

bool ClsRegion::WriteJson(ClsJson& json) const
{
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idState", ClsJson::FromId(idState));
    SetJsonMember(json, "type", ClsJson::FromInt32(type));
    SetJsonMember(json, "filename", ClsJson::FromString(filename));
    SetJsonMember(json, "offset", ClsJson::FromDouble(offset));
    return true;
}

bool ClsRegion::SameColumns(const ClsRegion& other) const
{
    return id == other.id && idState == other.idState && type == other.type && filename.Equals(other.filename)
           && offset == other.offset;
}

bool ClsRegion::SaveIfChanged(ClsRegion& other)
{
    // Equal columns, id included, mean nothing is written and the call succeeds.
    if (SameColumns(other))
        return true;
    return SaveChanges(other);
}

// Unlike ReadJson, this does not check the filename: it takes the stored text as it is.
bool ClsRegion::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idState);
    row.GetInt(2, type);
    row.GetText(3, filename);
    row.GetDouble(4, offset);
    return true;
}

bool ClsRegion::UpgradeTable(int32_t from, int32_t to)
{
    // IF NOT EXISTS makes running the creation step again harmless.
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS Regions (id INTEGER PRIMARY KEY,idState INTEGER NOT "
                                 "NULL,type INTEGER NOT NULL,filename TEXT NOT NULL,offset REAL NOT NULL,FOREIGN "
                                 "KEY(idState) REFERENCES States(id))");
}

bool ClsRegionSet::Load(const ClsSqlCondition& where)
{
    // Appends to the set and takes no order, since the set is keyed by id.
    return LoadAdding(kSelectRegions, where);
}

bool ClsRegionSet::ReadJsonArray(const ClsJson& value)
{
    return ReadJsonIdMap<ClsRegion>(*this, value);
}

void ClsRegionSet::WriteJsonArray(ClsJson& array) const
{
    WriteJsonIdMap<ClsRegion>(*this, array);
}
