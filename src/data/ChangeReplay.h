#pragma once
// The replay of received change-log rows on the local objects. ClsChangeList's
// ApplyChangeRecords loads the objects the replayed rows name, one set per table, and
// applies the rows one by one; the sets belong to the tables' own classes, which sit
// above the data layer, so each table code registers a factory of its replay set
// (SetChangeReplayTable) at start. ApplyChangeToSet is the one rule for applying a row
// to its object, shared by every table. Core thread only.

#include "data/ClsChange.h"
#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "foundation/LogFile.h"

#include <cstdint>
#include <memory>

// The objects of one table that a replay touches, kept up to date as rows are applied,
// so that a later row of the same object sees the earlier results.
class ClsChangeReplaySet {
public:
    virtual ~ClsChangeReplaySet() = default;
    // Loads the objects with these ids (nothing for an empty list).
    virtual bool Load(const ClsList<int64_t>& ids) = 0;
    virtual bool Holds(int64_t idObject) const = 0;
    // Applies one row to its object (ApplyChangeToSet).
    virtual bool Apply(const ClsPointer<ClsChange>& row) = 0;
};

using ChangeReplaySetFactory = std::unique_ptr<ClsChangeReplaySet> (*)();
// Registers (or, with null, removes) the replay set of a table code.
void SetChangeReplayTable(int32_t idTable, ChangeReplaySetFactory factory);
// A new replay set for the table code; empty when none is registered.
std::unique_ptr<ClsChangeReplaySet> NewChangeReplaySet(int32_t idTable);

namespace ChangeReplayDetail {
// A row is applied only to an object of the signed-in user that the row itself names:
// the row's owner must be the signed-in user, and a snapshot must carry the row's
// object id and owner. Logs the refusal.
bool MayApply(const ClsChange& row, int64_t snapshotId, int64_t snapshotOwner, bool hasSnapshot);
} // namespace ChangeReplayDetail

// Applies one row to the object of its table: an insert or update row makes the object
// equal to the row's snapshot (saved over the held object, or inserted with the
// snapshot's id), a deletion row removes the held object. The set follows. A deletion
// of an object the set does not hold is done already; a row that names another user's
// object, or whose snapshot names another object or owner, is refused and skipped. T
// has the fields id and idUser.
template <typename T, typename Set>
bool ApplyChangeToSet(const ClsPointer<ClsChange>& pointer, Set& set)
{
    const ClsChange& row = *pointer;
    const long long rowId = row.id;
    const long long objectId = row.idObject;
    ClsPointer<T> incoming;
    if (!row.object.IsNull()) {
        incoming = ClsPointer<T>::Make();
        if (!incoming->ReadJson(row.object))
            return false;
    }
    if (!ChangeReplayDetail::MayApply(row, incoming->id, incoming->idUser, static_cast<bool>(incoming)))
        return true;

    ClsPointer<T> stored = set.ObjectById(row.idObject);
    if (row.change == kChangeInserted || row.change == kChangeUpdated) {
        if (!incoming) {
            LogPrintf("Warning: change %lld cannot update blank object %lld\n", rowId, objectId);
            return false;
        }
        if (stored) {
            if (!stored->CanChange()) {
                LogPrintf("Warning: change %lld cannot update object %lld\n", rowId, objectId);
                return false;
            }
            if (!stored->SaveIfChanged(*incoming)) {
                LogPrintf("Warning: change %lld failed to update object %lld\n", rowId, objectId);
                return false;
            }
            LogPrintf("Change %lld updated object %lld\n", rowId, objectId);
            return set.Add(incoming);
        }
        if (!incoming->CanInsert()) {
            LogPrintf("Warning: change %lld cannot insert object %lld\n", rowId, objectId);
            return false;
        }
        if (!incoming->Insert()) {
            LogPrintf("Warning: change %lld failed to insert object %lld\n", rowId, objectId);
            return false;
        }
        LogPrintf("Change %lld inserted object %lld\n", rowId, objectId);
        return set.Add(incoming);
    }
    if (row.change != kChangeDeleted)
        return false;
    if (!stored) {
        // Nothing to delete: the object is gone already (or never reached this device),
        // which is what the row asks for; failing here would block every later sync.
        LogPrintf("Warning: change %lld no object %lld to delete\n", rowId, objectId);
        return true;
    }
    if (!ChangeReplayDetail::MayApply(row, stored->id, stored->idUser, true))
        return true;
    if (!stored->CanDelete()) {
        LogPrintf("Warning: change %lld cannot delete object %lld\n", rowId, objectId);
        return false;
    }
    if (!stored->Remove()) {
        LogPrintf("Warning: change %lld failed to delete object %lld\n", rowId, objectId);
        return false;
    }
    LogPrintf("Change %lld deleted object %lld\n", rowId, objectId);
    set.Remove(row.idObject);
    return true;
}

// The replay set of a table whose set class loads by ids as the replay needs.
template <typename T, typename Set>
class ClsChangeReplaySetOf : public ClsChangeReplaySet {
public:
    bool Load(const ClsList<int64_t>& ids) override { return m_set.LoadByIds(ids); }
    bool Holds(int64_t idObject) const override { return m_set.Contains(idObject); }
    bool Apply(const ClsPointer<ClsChange>& row) override { return ApplyChangeToSet<T>(row, m_set); }

    static std::unique_ptr<ClsChangeReplaySet> Make() { return std::make_unique<ClsChangeReplaySetOf>(); }

private:
    Set m_set;
};
