/*
 * Persists states with their regions and own pages, and loads many states in three queries.
 * Insert, SaveIfChanged, Remove and MergeInIdOrder wrap their writes in transactions, so a failing
 * child undoes the whole step. ReadStates reads states into a ClsStateIndex, which must be
 * finished (sorted by id) before its Find attaches regions and pages. Pointers into that index
 * also serve as keys for grouping pages. TakeFirst and CompareAbsoluteId serve the song's graph
 * walks and its ordered save.
 */
#include "songs/ClsState.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "foundation/LogFile.h"
#include "songs/ClsSection.h"
#include "data/ClsLyricSpelling.h"
#include "songs/SongPaths.h"
#include "songs/SongTables.h"

#include <algorithm>
#include <vector>

namespace {

// idSong, name, duration, levelAcoustic from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsState& state)
{
    // The indices follow the column order of both the INSERT and the UPDATE: idSong, name,
    // duration, levelAcoustic.
    return statement.BindId(first, state.idSong) && statement.BindTextInPlace(first + 1, state.name)
           && statement.BindDouble(first + 2, state.duration) && statement.BindDouble(first + 3, state.levelAcoustic);
}

// Whether an array of regions names a file that must not become part of a path.
bool NamesUnsafeFile(const ClsJson& regions)
{
    // Runs before ReadJson assigns anything, so a refusal leaves the state as it was.
    for (uint64_t i = 0; i < regions.Size(); ++i) {
        // A string is checked where it lies; another value by the text a read makes of it.
        const ClsJson& filename = regions.Element(i).Get("filename");
        ClsString text;
        if (!filename.IsString())
            filename.GetString(text);
        // Checking the converted text catches a number or other value that a region's read would
        // turn into an unsafe name.
        if (!IsSafeOrEmptyPathComponent(filename.IsString() ? filename.StringValue() : text))
            return true;
    }
    return false;
}

bool SameRegions(const ClsRegionSet& a, const ClsRegionSet& b)
{
    // With equal counts and unique ids, matching every region of a by id covers b as well. The
    // walk stops at the first mismatch.
    if (a.Count() != b.Count())
        return false;
    bool same = true;
    a.ForEach([&](const int64_t&, const ClsPointer<ClsRegion>& region) {
        ClsPointer<ClsRegion>* other = b.Find(region->id);
        same = other && region->SameColumns(**other);
        return same;
    });
    return same;
}

// Example: -3 and 3 both give 3, so CompareAbsoluteId ranks them equal.
int64_t AbsoluteId(int64_t id)
{
    // The most negative id has no positive twin; it sorts as the largest.
    return id == INT64_MIN ? INT64_MAX : (id < 0 ? -id : id);
}

} // namespace

bool ClsState::Insert()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    static ClsPointer<int64_t> counter;
    bool ok = InsertSongRow("States", "INSERT INTO States(id, idSong, name, duration, levelAcoustic) VALUES(?, ?, ?, ?, ?)",
                            id, counter,
                            [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
    // Runs only once the row is in, since children copy id after InsertSongRow has had it.
    // Returning ok stops the walk at the first failing region.
    if (ok) {
        regions.ForEach([&](const int64_t&, const ClsPointer<ClsRegion>& region) {
            region->idState = id;
            ok = region->Insert();
            return ok;
        });
    }
    // The ok test also skips the pages when the row or a region failed.
    for (auto* node = pages.Head(); ok && node; node = node->next) {
        node->value->idState = id;
        ok = node->value->Insert();
    }
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsState::Update()
{
    return UpdateSongRow("UPDATE States SET idSong = ?, name = ?, duration = ?, levelAcoustic = ? WHERE id = ?", id, 4,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsState::Remove()
{
    // The id is formatted into the statements as a number. The children are deleted before the row
    // they name.
    const long long stateId = static_cast<long long>(id);
    ClsString regionRows, pageRows, stateRow;
    regionRows.Format("DELETE FROM Regions WHERE idState = %lld", stateId);
    pageRows.Format("DELETE FROM Pages WHERE idState = %lld", stateId);
    stateRow.Format("DELETE FROM States WHERE id = %lld", stateId);
    if (!ExecuteInTransaction({regionRows, pageRows, stateRow}))
        return false;
    // Memory is cleared only after the statements succeed; on failure the state keeps its regions,
    // pages, transitions and song.
    regions.Free();
    pages.Clear();
    transitions.Clear();
    song = nullptr;
    return true;
}

bool ClsState::ReadJson(const ClsJson& json)
{
    const ClsJson& regionArray = json.Get("regions");
    const ClsJson& trackArray = json.Get("tracks");
    // Both arrays are checked even when tracks will not be read.
    if (NamesUnsafeFile(regionArray) || NamesUnsafeFile(trackArray))
        return false;
    json.Get("id").GetInt64(id);
    json.Get("idSong").GetInt64(idSong);
    json.Get("name").GetString(name);
    json.Get("duration").GetDouble(duration);
    json.Get("levelAcoustic").GetDouble(levelAcoustic);
    regions.ReadJsonArray(regionArray);
    // Example: when regions held entries and the JSON's "regions" is a kind that does not read,
    // the set keeps its entries and "tracks" is ignored.
    if (regions.IsEmpty())
        regions.ReadJsonArray(trackArray);
    pages.ReadJsonArray(json.Get("pages"));
    return true;
}

bool ClsState::WriteJson(ClsJson& json) const
{
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idSong", ClsJson::FromId(idSong));
    SetJsonMember(json, "name", ClsJson::FromString(name));
    SetJsonMember(json, "duration", ClsJson::FromDouble(duration));
    SetJsonMember(json, "levelAcoustic", ClsJson::FromDouble(levelAcoustic));
    // One holder serves both arrays. It is cleared between them so the pages do not land on top of
    // the regions. Only "regions" is written, never "tracks".
    ClsJson array;
    regions.WriteJsonArray(array);
    json.SetMember("regions", array);
    array.SetNull();
    pages.WriteJsonArray(array);
    json.SetMember("pages", array);
    return true;
}

bool ClsState::SameColumns(const ClsState& other) const
{
    return id == other.id && idSong == other.idSong && name.Equals(other.name) && duration == other.duration
           && levelAcoustic == other.levelAcoustic;
}

bool ClsState::Differs(const ClsState& other) const
{
    return !SameColumns(other) || !SameRegions(regions, other.regions) || ClsPageList::Differs(pages, other.pages);
}

bool ClsState::SaveIfChanged(ClsState& other)
{
    if (!Differs(other))
        return true;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // The row is written only when one of its own columns changed, so that a changed
    // page or region rewrites just its own row.
    bool ok = SameColumns(other) || other.Update();
    // other's row is written through other.Update(). The children then merge toward other's, with
    // all three flags set, inside the same transaction.
    ok = ok && regions.Merge(other.regions, kMergeInsert | kMergeUpdate | kMergeDelete);
    ok = ok && pages.Merge(other.pages, kMergeInsert | kMergeUpdate | kMergeDelete);
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

const ClsStateTargets* ClsState::TransitionFor(ClsPointer<ClsSection> section) const
{
    if (!section)
        return nullptr;
    return TargetsFor(section->id);
}

const ClsStateTargets* ClsState::TargetsFor(int64_t sectionId) const
{
    return transitions.Find(sectionId);
}

ClsString ClsState::PageTextAt(double seconds) const
{
    const ClsPage* current = nullptr;
    for (const ClsPointer<ClsPage>& page : pages) {
        // Pages are taken to be in offset order, as a load leaves them. Example: offsets 0, 10 and
        // 20 at 15 s give the page at 10. An offset equal to the time counts, and before the first
        // page the result is empty.
        if (page->offset > seconds)
            break;
        current = page.Get();
    }
    return current ? ApplyLyricSpelling(current->lyrics) : ClsString();
}

int ClsState::CompareAbsoluteId(const ClsPointer<ClsState>& a, const ClsPointer<ClsState>& b)
{
    const int64_t left = AbsoluteId(a->id);
    const int64_t right = AbsoluteId(b->id);
    return left > right ? 1 : (left < right ? -1 : 0);
}

bool ClsState::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idSong);
    row.GetText(2, name);
    row.GetDouble(3, duration);
    row.GetDouble(4, levelAcoustic);
    return true;
}

bool ClsState::UpgradeTable(int32_t from, int32_t to)
{
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS States (id INTEGER PRIMARY KEY,idSong INTEGER NOT "
                                 "NULL,name TEXT NOT NULL,duration REAL NOT NULL,levelAcoustic REAL NOT NULL,FOREIGN "
                                 "KEY(idSong) REFERENCES StructuredSongs(id))");
}

ClsPointer<ClsState> TakeFirst(ClsStateTargets& list)
{
    if (list.IsEmpty())
        return ClsPointer<ClsState>();
    // Moved out before the node is removed, so the removal does not drop the returned state.
    ClsPointer<ClsState> first = std::move(list.Head()->value);
    list.Remove(list.Head());
    return first;
}

void ClsStateIndex::Append(ClsPointer<ClsState> state)
{
    // An id equal to or below the previous one marks the index unsorted, so repeated ids also
    // force a sort.
    if (!m_ids.empty() && m_ids.back() >= state->id)
        m_sorted = false;
    m_ids.push_back(state->id);
    m_states.push_back(std::move(state));
}

void ClsStateIndex::Finish()
{
    if (m_sorted)
        return;
    // Stable, so states with the same id keep their append order and Find returns the first of
    // them. m_ids is then rebuilt to stay parallel to m_states.
    std::stable_sort(m_states.begin(), m_states.end(),
                     [](const ClsPointer<ClsState>& a, const ClsPointer<ClsState>& b) { return a->id < b->id; });
    for (size_t i = 0; i < m_states.size(); ++i)
        m_ids[i] = m_states[i]->id;
    m_sorted = true;
}

const ClsPointer<ClsState>* ClsStateIndex::Find(int64_t id) const
{
    // A binary search over the ids alone. On an index that is unsorted and not yet finished, it
    // can miss an id that is present.
    auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end() || *found != id)
        return nullptr;
    return &m_states[static_cast<size_t>(found - m_ids.begin())];
}

bool ClsStateSet::Load(const ClsSqlCondition& where)
{
    ClsStateIndex states;
    const bool ok = ReadStates(where, states);
    // States are added even when a query failed, so a partial load still fills the set.
    for (const ClsPointer<ClsState>& state : states.States())
        Add(state);
    return ok;
}

bool ClsStateSet::ReadStates(const ClsSqlCondition& where, ClsStateIndex& states)
{
    // The table is read in id order, so the index rarely needs sorting.
    bool ok = ForEachRow(kSelectStates, where, ClsString(), [&](ClsRecordset& row) {
        ClsPointer<ClsState> state = ClsPointer<ClsState>::Make();
        state->ReadRow(row);
        states.Append(std::move(state));
        return true;
    });
    // Must precede every Find below.
    states.Finish();

    ClsSqlCondition ofStates;
    // An empty condition stays empty and reads every region. Otherwise, for example, idSong = 5
    // becomes idState IN (SELECT id FROM States WHERE idSong = 5).
    if (!where.IsEmpty()) {
        ofStates = where;
        ofStates.Enclose("idState IN (SELECT id FROM States WHERE ", ")");
    }

    // A state's regions are usually stored one after another: the last state found is
    // tried before the look-up.
    ClsState* last = nullptr;
    // ok is tested after the call, so this statement runs even when the states query failed.
    ok = ForEachRow(kSelectRegions, ofStates, ClsString(),
                    [&](ClsRecordset& row) {
                        ClsPointer<ClsRegion> region = ClsPointer<ClsRegion>::Make();
                        region->ReadRow(row);
                        // The cache is refreshed only when the state id changes. A miss leaves
                        // last null, so the next row searches again.
                        if (!last || last->id != region->idState) {
                            const ClsPointer<ClsState>* state = states.Find(region->idState);
                            last = state ? state->Get() : nullptr;
                        }
                        if (last)
                            return last->regions.Add(region);
                        LogPrintf("Error: Orphaned region %lld\n", static_cast<long long>(region->id));
                        return true;
                    })
         && ok;

    // Pages arrive in offset order across all states; they are attached state by state
    // (offset order kept within each), which touches each state's memory once.
    ClsSqlCondition ownPages("idArrangementSection IS NULL");
    ownPages.And(ofStates);
    std::vector<std::pair<const ClsPointer<ClsState>*, ClsPointer<ClsPage>>> pages;
    ok = ForEachRow(kSelectPages, ownPages, "offset",
                    [&](ClsRecordset& row) {
                        ClsPointer<ClsPage> page = ClsPointer<ClsPage>::Make();
                        page->ReadRow(row);
                        if (const ClsPointer<ClsState>* state = states.Find(page->idState)) {
                            pages.emplace_back(state, std::move(page));
                            return true;
                        }
                        LogPrintf("Error: Orphaned page %lld\n", static_cast<long long>(page->id));
                        return true;
                    })
         && ok;
    // Sorting by the address of the index slot groups the pages by state, in id order since the
    // index is sorted. Stability keeps offset order within each state. The addresses hold because
    // nothing is appended to the index after Finish.
    std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [state, page] : pages)
        (*state)->pages.Append(std::move(page));
    return ok;
}

bool ClsStateSet::MergeInIdOrder(const ClsStateSet& other, int32_t flags)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    bool ok = true;
    // Removal deletes rows and clears the state in memory, but the state stays in this set. The
    // walk stops at the first failure.
    if (flags & kMergeDelete) {
        ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
            if (!other.Contains(state->id))
                ok = state->Remove();
            return ok;
        });
    }

    std::vector<ClsPointer<ClsState>> incoming;
    incoming.reserve(other.Count());
    other.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) { incoming.push_back(state); });
    // Example: incoming ids -1, 2 and -3 are visited as -1, 2, -3. The sort is not stable, so -3
    // and 3 may come in either order.
    std::sort(incoming.begin(), incoming.end(), [](const ClsPointer<ClsState>& a, const ClsPointer<ClsState>& b) {
        return ClsState::CompareAbsoluteId(a, b) < 0;
    });

    for (size_t i = 0; ok && i < incoming.size(); ++i) {
        ClsState& state = *incoming[i];
        if (ClsPointer<ClsState>* local = Find(state.id)) {
            if (flags & kMergeUpdate)
                ok = (*local)->SaveIfChanged(state);
        } else if (flags & kMergeInsert) {
            // The incoming object itself is inserted; it is not added to this set.
            ok = state.Insert();
        }
    }
    // A failure anywhere, including inside the nested saves and inserts, rolls back the whole
    // merge.
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}
