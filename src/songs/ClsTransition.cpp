/*
 * Stores, reloads and serializes transition rows. Insert and Update share BindColumns for the four
 * data columns and differ only in where the id is bound. ReadJson accepts an object or the same
 * five-element array that WriteJson produces. The set and list loaders run kSelectTransitions with
 * the caller's condition.
 */
#include "songs/ClsTransition.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/SongTables.h"

namespace {

// One slot per column; ReadJson refuses arrays of any other size and WriteJson always builds this
// size.
constexpr uint64_t kArrayLength = 5;

// fromState, toSection, state, sequence from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsTransition& transition)
{
    // Insert passes first = 1 because the id takes slot 0; Update passes 0, so the columns fill
    // slots 0–3.
    return statement.BindId(first, transition.fromState) && statement.BindId(first + 1, transition.toSection)
           && statement.BindId(first + 2, transition.state) && statement.BindInt(first + 3, transition.sequence);
}

} // namespace

bool ClsTransition::Insert()
{
    // One counter for all transition inserts; InsertSongRow takes a new id from it when this id is
    // not positive.
    static ClsPointer<int64_t> counter;
    return InsertSongRow("Transitions", "INSERT INTO Transitions(id, fromState, toSection, state, sequence) VALUES(?, ?, ?, ?, ?)", id, counter,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsTransition::Update()
{
    // 4 is the WHERE id placeholder, the fifth after the four column slots 0–3.
    return UpdateSongRow("UPDATE Transitions SET fromState = ?, toSection = ?, state = ?, sequence = ? WHERE id = ?", id, 4,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsTransition::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Transitions", id);
}

bool ClsTransition::ReadJson(const ClsJson& json)
{
    if (json.IsObject()) {
        json.Get("id").GetInt64(id);
        json.Get("fromState").GetInt64(fromState);
        json.Get("toSection").GetInt64(toSection);
        json.Get("state").GetInt64(state);
        json.Get("sequence").GetInt32(sequence);
        return true;
    }
    // Checked before any member is read, so a wrong-sized array leaves the object unchanged.
    if (!json.IsArray() || json.Size() != kArrayLength)
        return false;
    // Element order matches WriteJson: id, fromState, toSection, state, sequence.
    json.Element(0).GetInt64(id);
    json.Element(1).GetInt64(fromState);
    json.Element(2).GetInt64(toSection);
    json.Element(3).GetInt64(state);
    json.Element(4).GetInt32(sequence);
    return true;
}

bool ClsTransition::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeArray(kArrayLength);
    json.ElementRef(0) = ClsJson::FromId(id);
    json.ElementRef(1) = ClsJson::FromId(fromState);
    json.ElementRef(2) = ClsJson::FromId(toSection);
    json.ElementRef(3) = ClsJson::FromId(state);
    json.ElementRef(4) = ClsJson::FromInt32(sequence);
    return true;
}

bool ClsTransition::SameColumns(const ClsTransition& other) const
{
    return id == other.id && fromState == other.fromState && toSection == other.toSection && state == other.state
           && sequence == other.sequence;
}

bool ClsTransition::SaveIfChanged(ClsTransition& other)
{
    // Identical columns need no write and count as success.
    if (SameColumns(other))
        return true;
    return SaveChanges(other);
}

bool ClsTransition::ReadRow(ClsRecordset& row)
{
    // Column indexes follow the order in kSelectTransitions.
    row.GetInt64(0, id);
    row.GetInt64(1, fromState);
    row.GetInt64(2, toSection);
    row.GetInt64(3, state);
    row.GetInt(4, sequence);
    return true;
}

bool ClsTransition::UpgradeTable(int32_t from, int32_t to)
{
    // This statement runs only on the upgrade from schema 5 to 6.
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS Transitions (id INTEGER PRIMARY KEY,fromState INTEGER NOT "
                                 "NULL,toSection INTEGER NOT NULL,state INTEGER NOT NULL,sequence INTEGER NOT "
                                 "NULL,FOREIGN KEY(fromState) REFERENCES States(id),FOREIGN KEY(toSection) REFERENCES "
                                 "Sections(id),FOREIGN KEY(State) REFERENCES States(id))");
}

bool ClsTransitionSet::Load(const ClsSqlCondition& where)
{
    return LoadAdding(kSelectTransitions, where);
}

bool ClsTransitionList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    return LoadAdding(kSelectTransitions, where, order);
}
