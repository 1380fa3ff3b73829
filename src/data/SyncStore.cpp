/*
 * Keeps one registered store per download table code and runs a downloaded array through it in
 * passes. Each pass visits every element not yet handled and checks its id and owner. It leaves
 * the element untouched while the change log still holds an unsent local change for it, and
 * otherwise stores it once its store reports it ready. Passes repeat until every element is
 * handled or a pass handles none.
 */
#include "data/SyncStore.h"

#include "data/ClsChange.h"
#include "data/ClsSqlCondition.h"
#include "data/SignedInUser.h"
#include "foundation/ClsMap.h"

namespace {

constexpr int32_t kTableCodeCount = 10;

// Indexed directly by table code; only codes that IsDownloadTable accepts are ever written.
const ClsDownloadStore* g_stores[kTableCodeCount] = {};

bool IsDownloadTable(int32_t idTable)
{
    return idTable == kChangeTableSlideFolders || idTable == kChangeTableSlides || idTable == kChangeTableSongs
           || idTable == kChangeTableArrangements || idTable == kChangeTableServices;
}

// A change-log row of this owner, table and object that is not uploaded yet (frozen or
// not): a local edit the server has not accepted.
bool HasPendingChange(int64_t owner, int32_t idTable, int64_t id, bool& pending)
{
    ClsSqlCondition where("idUser = ? AND idTable = ? AND idObject = ? AND uploaded IS NULL");
    where.AddId(owner);
    where.AddInt(idTable);
    where.AddId(id);
    ClsChangeList changes;
    if (!changes.Load(where, ClsString()))
        return false;
    pending = !changes.IsEmpty();
    return true;
}

} // namespace

void SetDownloadStore(int32_t idTable, const ClsDownloadStore* store)
{
    if (IsDownloadTable(idTable))
        g_stores[idTable] = store;
}

bool StoreDownloadedTable(int32_t idTable, const ClsJson& array)
{
    if (!IsDownloadTable(idTable) || !g_stores[idTable] || !array.IsArray())
        return false;
    const ClsDownloadStore& store = *g_stores[idTable];
    const uint64_t count = array.Size();
    // An empty array succeeds even when nobody is signed in.
    if (count == 0)
        return true;
    const int64_t owner = SignedInUserId();
    if (owner == 0)
        return false; // the user's own tables are stored only for a signed-in user

    // Ids handled so far. A second element with the same id is always skipped, so the count never
    // reaches the array size and the call ends false once progress stops.
    ClsMap<int64_t, bool> processed;
    // Each pass that goes on handles at least one element, so count passes are enough. E.g. a
    // child folder listed before its parent: pass 0 stores the parent and skips the child, and
    // pass 1 stores the child.
    for (uint64_t pass = 0; pass < count; ++pass) {
        bool progress = false;
        for (uint64_t index = 0; index < count; ++index) {
            const ClsJson& element = array.Element(index);
            const int64_t id = element.Get("id").ToInt64();
            if (processed.Contains(id))
                continue;
            const int64_t idUser = element.Get("idUser").ToInt64();
            if (id <= 0)
                return false;
            if (idUser != owner && !(idTable == kChangeTableSongs && idUser == 0))
                return false;
            bool pending = false;
            if (!HasPendingChange(owner, idTable, id, pending))
                return false;
            // A pending local change wins: the element counts as handled without being stored.
            if (!pending) {
                bool ready = false;
                if (!store.IsReady(element, owner, ready))
                    return false;
                if (!ready)
                    continue;
                if (!store.Store(element, id, idUser))
                    return false;
            }
            processed.Set(id, true);
            progress = true;
        }
        if (processed.Count() == count)
            return true;
        if (!progress)
            return false;
    }
    return false;
}
