/*
 * Stores song facts as rows of the SongFacts table and as JSON objects; each fact carries its
 * song's id, a name, a value and a sequence number. Inserts and updates go through the shared
 * song-row helpers, with BindColumns filling the four data columns. SaveIfChanged writes only when
 * some stored column differs.
 */
#include "songs/ClsSongFact.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongTables.h"

namespace {

// idSong, name, value, sequence from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsSongFact& fact)
{
    // The indices follow the column order of both the INSERT and the UPDATE: idSong, name, value,
    // sequence.
    return statement.BindId(first, fact.idSong) && statement.BindTextInPlace(first + 1, fact.name)
           && statement.BindTextInPlace(first + 2, fact.value) && statement.BindInt(first + 3, fact.sequence);
}

} // namespace

bool ClsSongFact::Insert()
{
    // Shared by every fact inserted and kept across calls; handed to InsertSongRow.
    static ClsPointer<int64_t> counter;
    return InsertSongRow("SongFacts", "INSERT INTO SongFacts(id, idSong, name, value, sequence) VALUES(?, ?, ?, ?, ?)", id, counter,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsSongFact::Update()
{
    // The 4 and the UPDATE's column list change together with BindColumns.
    return UpdateSongRow("UPDATE SongFacts SET idSong = ?, name = ?, value = ?, sequence = ? WHERE id = ?", id, 4,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsSongFact::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("SongFacts", id);
}

bool ClsSongFact::ReadJson(const ClsJson& json)
{
    // No member is checked and the result is always true, so a JSON object lacking members still
    // reads.
    json.Get("id").GetInt64(id);
    json.Get("idSong").GetInt64(idSong);
    json.Get("name").GetString(name);
    json.Get("value").GetString(value);
    json.Get("sequence").GetInt32(sequence);
    return true;
}

bool ClsSongFact::WriteJson(ClsJson& json) const
{
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idSong", ClsJson::FromId(idSong));
    SetJsonMember(json, "name", ClsJson::FromString(name));
    SetJsonMember(json, "value", ClsJson::FromString(value));
    SetJsonMember(json, "sequence", ClsJson::FromInt32(sequence));
    return true;
}

bool ClsSongFact::SameColumns(const ClsSongFact& other) const
{
    // id is compared too, so two facts with equal content but different ids count as changed.
    return id == other.id && idSong == other.idSong && name.Equals(other.name) && value.Equals(other.value)
           && sequence == other.sequence;
}

bool ClsSongFact::SaveIfChanged(ClsSongFact& other)
{
    if (SameColumns(other))
        return true;
    return SaveChanges(other);
}

bool ClsSongFact::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idSong);
    row.GetText(2, name);
    row.GetText(3, value);
    row.GetInt(4, sequence);
    return true;
}

bool ClsSongFact::UpgradeTable(int32_t from, int32_t to)
{
    // IF NOT EXISTS lets this step run against a database that already has the table.
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS SongFacts (id INTEGER PRIMARY KEY,idSong INTEGER NOT "
                                 "NULL,name TEXT NOT NULL,value TEXT NOT NULL,sequence INTEGER NOT NULL,FOREIGN "
                                 "KEY(idSong) REFERENCES StructuredSongs(id))");
}

bool ClsSongFactList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    return LoadAdding(kSelectSongFacts, where, order);
}

bool ClsSongFactList::ReadJsonArray(const ClsJson& value)
{
    return ReadJsonList<ClsSongFact>(*this, value);
}
