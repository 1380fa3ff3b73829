#pragma once
// The change log, table "Changes": one row per local creation (kind 1), edit (0) or
// deletion (-1) of an object the signed-in user owns in one of six tables, each with a
// full JSON snapshot of the object at that moment. The sync engine sends the rows the
// server has not acknowledged and stores the rows of the user's other devices here.
//
// Editors never write the table directly: they save their object and call Record in the
// same transaction, so that the object and its row are stored together or not at all.
// A row stays open for merging (Record rewrites it in place) until it is frozen (handed
// to the server) or uploaded (acknowledged); a later edit then starts a new row.
//
// Rows that lack a snapshot are given their object's current state when loaded
// (LoadResolved), through one snapshot source per table that the table's own class
// registers with SetSnapshotSource at start.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"

#include <cstdint>

// Change kinds.
inline constexpr int32_t kChangeInserted = 1;
inline constexpr int32_t kChangeUpdated = 0;
inline constexpr int32_t kChangeDeleted = -1;

// Table codes: the only codes a row may carry.
inline constexpr int32_t kChangeTablePlays = 1;
inline constexpr int32_t kChangeTableArrangements = 3;
inline constexpr int32_t kChangeTableSlides = 6;
inline constexpr int32_t kChangeTableServices = 7;
inline constexpr int32_t kChangeTableSlideFolders = 8;
inline constexpr int32_t kChangeTableSongs = 9; // imported songs

bool IsChangeTableCode(int32_t idTable);

class ClsChangeList;

class ClsChange : public ClsDataObject<ClsChange> {
public:
    int32_t idTable = 0;
    int64_t idObject = 0;
    int64_t idUser = 0;        // owner of the object; stored as NULL for 0
    ClsDateTime datetime;      // UTC time of the change
    int32_t change = kChangeInserted;
    ClsJson object;            // the snapshot; null for a deletion
    ClsDateTime uploaded;      // the server's acceptance time; null until then

    // Copies every field, the snapshot deeply.
    void CopyFrom(const ClsChange& other) { *this = other; }
    void Assign(const ClsChange& other) { *this = other; }

    // Records a local edit of object (a data object of the row's table). The caller sets
    // idTable, idObject, idUser and change, and either id 0 for a new row or the id (and
    // the other fields) of a row to merge into. On success id, datetime and object, and
    // when a new row was started change and uploaded, hold what was stored. An object
    // nobody owns (idUser 0), an unchanged snapshot or a time before the cut-off
    // succeed without writing.
    bool Record(const ClsDataObjectBase& object);

    bool CanAccess() const override { return true; }
    // Writes the row as a new row (a new id from the table's counter unless it carries
    // a positive one) or over the stored row with its id. A frozen or uploaded row only
    // takes an upload time, and only when everything else is unchanged.
    bool Insert() override;
    bool Update() override;
    // Fails unless the JSON is an object whose "idTable" is a JSON integer that is a
    // table code; then fills all eight fields.
    bool ReadJson(const ClsJson& json) override;
    bool WriteJson(ClsJson& json) const override;
    // True at once when all eight fields are equal; else Update of other in a nested
    // transaction.
    bool SaveIfChanged(ClsChange& other) override;

    // Reads the stored row with that id (not discarded) into this row. The result is
    // false only for a database error; found and frozen tell what was read.
    bool LoadRow(int64_t rowId, bool& found, bool& frozen);
    // Whether this row is the newest of its user, table and object; false only for a
    // database error.
    bool IsNewest(bool& newest) const;

    // Appends the rows the filter selects ("" for all; ordered by datetime and id
    // unless an order is given) to the list, and gives every row that is not a deletion
    // and lacks a snapshot its object's current state. The list is not emptied first.
    static bool LoadResolved(ClsChangeList& list, const ClsSqlCondition& filter, const ClsString& order);

    // The change log's step of the schema upgrade from one version to the next.
    static bool UpgradeTable(int32_t from, int32_t to);

    // Loads the objects of one table by id into objects (keyed by id); false when the
    // load fails. Objects that no longer exist are simply missing.
    using SnapshotSource = bool (*)(const ClsList<int64_t>& ids,
                                    ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>& objects);
    // Registers (or, with null, removes) the source of a table code's objects.
    static void SetSnapshotSource(int32_t idTable, SnapshotSource source);

    // The columns id, idTable, idObject, idUser, datetime, change, object, uploaded.
    bool ReadRow(ClsRecordset& row);

private:
    // idTable to uploaded from column first on.
    void ReadFields(ClsRecordset& row, int first);
};

// The change rows of the signed-in user (and rows without user), uploaded since the
// list's since time or not uploaded at all.
//
// The change exchange with the server runs on such lists: PrepareUpload loads and
// freezes what is sent, MarkUploaded stores the upload times the reply gives the sent
// rows, and ApplyChangeRecords (or Merge, its nested-transaction form) stores the
// received rows and replays the new ones on the objects (ChangeReplay.h). Each object
// ends as its newest row by change time says; for slides and slide folders only the
// newest row is applied at all.
class ClsChangeList : public ClsDataObjectList<ClsChange> {
public:
    ClsDateTime since; // null: every upload time passes

    // The user and since filter, then " AND " and the caller's condition; resolved rows
    // are appended (the list is not emptied first).
    bool Load(const ClsSqlCondition& where, const ClsString& order) override;
    // "since" sets the list's since (the last one wins); always true.
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override;

    // The upload document: a JSON array of the rows in list order; null when a row
    // cannot be written.
    void ToOutgoingJson(ClsJson& document) const { WriteJsonArray(document); }
    // The data half of a change upload, in one transaction: this (empty) list is loaded
    // with every row of the signed-in user or without user that has no upload time,
    // frozen or not, in id order and resolved; the document is made; every row not yet
    // frozen is frozen with its resolved snapshot. On false (also while nobody is signed
    // in) nothing changed.
    bool PrepareUpload(ClsJson& document);
    // For received rows: every row must be the signed-in user's and carry an upload
    // time; a stored row that is frozen and not yet uploaded takes the upload time (and
    // the whole marking fails when the reply changed its content). One nested
    // transaction; false changes nothing.
    bool MarkUploaded() const;
    // Called on a list of stored rows: stores the incoming rows in the log (flag 2 saves
    // rows the log holds, flag 1 inserts the others) and replays the new ones on their
    // objects. The caller holds the transaction and rolls back on false.
    bool ApplyChangeRecords(const ClsDataObjectList<ClsChange>& incoming, int32_t flags);
    // ApplyChangeRecords on a copy of this list in a nested transaction; the list takes
    // over the copy's rows only when the commit succeeded.
    bool Merge(const ClsDataObjectList<ClsChange>& other, int32_t flags) override;

protected:
    // "id", "idTable", "idObject": 1 to 19 digits; "since", "upto": an exact date-time
    // text compared with the upload time.
    const ClsParameterFilter* ParameterFilters() const override;
};

// A snapshot source for a table whose set class loads by ids as it is.
template <typename Set>
bool LoadSnapshotObjects(const ClsList<int64_t>& ids, ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>& objects)
{
    Set set;
    if (!set.LoadByIds(ids))
        return false;
    set.ForEach([&](const int64_t&, const auto& object) {
        if (object)
            objects.Set(object->id, object);
    });
    return true;
}
