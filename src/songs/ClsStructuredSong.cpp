/*
 * Stores a structured song and its children (facts, sections, states with regions and pages, and
 * transitions) in the database, and keeps them consistent in memory. Writes run inside database
 * transactions: Insert adds every row, SaveIfChanged merges a newer copy over the stored rows, and
 * Remove deletes the children before the song. After rows are written, ResolveChildIds replaces
 * temporary negative ids, and CacheWritten puts a copy into the shared StructuredSongCache.
 * ReadJson and CopyFrom rebuild the state graph through ClearStates and LinkTransitions, and the
 * graph is later walked by InitialState and CollectAudioFiles.
 */
#include "songs/ClsStructuredSong.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "platform/FileSystem.h"
#include "songs/ChordMarks.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongPaths.h"
#include "songs/SongTables.h"

#include <algorithm>
#include <vector>

namespace {

// Lets every Merge in SaveIfChanged add new children, rewrite changed ones and drop the ones the
// newer version no longer has.
constexpr int32_t kMergeAll = kMergeInsert | kMergeUpdate | kMergeDelete;

// productID, directory, title, subtitle, composer, version, downloaded,
// downloadedVersion, key, catalogueStatus, availabilityNote, hasArtwork from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsStructuredSong& song)
{
    // The twelve binds follow the column order of the INSERT and UPDATE statements below. The
    // chain stops at the first bind that fails and returns false.
    return statement.BindTextInPlace(first, song.productID) && statement.BindTextInPlace(first + 1, song.directory)
           && statement.BindTextInPlace(first + 2, song.title) && statement.BindTextInPlace(first + 3, song.subtitle)
           && statement.BindTextInPlace(first + 4, song.composer) && statement.BindInt(first + 5, song.version)
           && statement.BindBool(first + 6, song.downloaded) && statement.BindInt(first + 7, song.downloadedVersion)
           && statement.BindTextInPlace(first + 8, song.key) && statement.BindTextInPlace(first + 9, song.catalogueStatus)
           && statement.BindTextInPlace(first + 10, song.availabilityNote) && statement.BindBool(first + 11, song.hasArtwork);
}

bool IsCatalogueStatus(const ClsString& status)
{
    // These are the four values allowed by the CHECK constraint that UpgradeSchema adds at step
    // 25.
    return status.EqualsText("hidden") || status.EqualsText("pending") || status.EqualsText("available")
           || status.EqualsText("unavailable");
}

// A temporary (negative) id replaced by the id its row received; others unchanged.
int64_t Resolved(int64_t id)
{
    // Ids of zero or above are real row ids and are returned unchanged.
    if (id >= 0)
        return id;
    int64_t resolved = ClsDatabase::DefaultDatabase().ResolveTemporaryId(id);
    // A zero from the database means no mapping is known, so the temporary id is kept. For
    // example, -3 becomes 41 once its row was given 41, and stays -3 otherwise.
    return resolved != 0 ? resolved : id;
}

// Enters every object again under the id it holds now.
template <typename T>
void Rekey(ClsMap<int64_t, ClsPointer<T>>& map)
{
    // Needed after inserts, because keys taken under temporary ids no longer match the ids the
    // objects now hold, and later Find calls by the new id would miss.
    ClsMap<int64_t, ClsPointer<T>> rekeyed;
    map.ForEach([&](const int64_t&, const ClsPointer<T>& object) { rekeyed.Set(object->id, object); });
    map.Swap(rekeyed);
}

// After a write has committed: the cache takes a copy of the song as written. Inside an
// outer transaction the rows may still be rolled back, so the entry is dropped instead
// and the next load reads the rows.
void CacheWritten(int64_t id, const ClsStructuredSong& song)
{
    if (ClsDatabase::DefaultDatabase().TransactionDepth() == 0)
        StructuredSongCache().Put(id, ClsStructuredSong::CopyConstruct(song));
    else
        StructuredSongCache().Remove(id);
}

// Removes the stored transitions that the new version lacks or has changed.
bool RemoveLeavingTransitions(const ClsTransitionSet& stored, const ClsTransitionSet& incoming)
{
    bool ok = true;
    stored.ForEach([&](const int64_t&, const ClsPointer<ClsTransition>& transition) {
        // A transition that is kept with the same id but changed columns is removed here and
        // inserted again by InsertArrivingTransitions. For example, stored {1, 2} and incoming
        // {2', 3} remove 1 and 2, and later insert 2' and 3.
        ClsPointer<ClsTransition>* kept = incoming.Find(transition->id);
        if (!kept || !transition->SameColumns(**kept))
            ok = transition->Remove();
        // Returning ok lets the walk stop after the first removal that fails.
        return ok;
    });
    return ok;
}

// Inserts the new version's transitions that were not stored as they are now.
bool InsertArrivingTransitions(const ClsTransitionSet& stored, const ClsTransitionSet& incoming)
{
    bool ok = true;
    incoming.ForEach([&](const int64_t&, const ClsPointer<ClsTransition>& transition) {
        ClsPointer<ClsTransition>* before = stored.Find(transition->id);
        // Uses the same SameColumns test as RemoveLeavingTransitions, so every transition removed
        // for a change is inserted again here.
        if (!before || !(*before)->SameColumns(*transition))
            ok = transition->Insert();
        return ok;
    });
    return ok;
}

// A list's objects copied one by one, each held by the song.
template <typename T>
void CopyChildren(ClsList<ClsPointer<T>>& into, const ClsList<ClsPointer<T>>& from, ClsStructuredSong* song)
{
    // Any children already in the list are dropped, so the result holds exactly the source's
    // children.
    into.Clear();
    for (const ClsPointer<T>& child : from) {
        ClsPointer<T> copy = ClsPointer<T>::Make(*child);
        // The copy's back-pointer goes to the new owner, not to the song it was copied from.
        copy->song = song;
        into.Append(std::move(copy));
    }
}

} // namespace

ClsObjectCache<ClsStructuredSong>& StructuredSongCache()
{
    // A function-local static, so the cache is built on the first call with
    // kStructuredSongCacheLifetime.
    static ClsObjectCache<ClsStructuredSong> cache(kStructuredSongCacheLifetime);
    return cache;
}

bool ClsStructuredSong::Insert()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // This one counter is shared by every call to Insert and is handed to InsertSongRow along with
    // the id.
    static ClsPointer<int64_t> counter;
    bool ok = InsertSongRow("StructuredSongs",
                            "INSERT INTO StructuredSongs(id, productID, directory, title, subtitle, composer, version, "
                            "downloaded, downloadedVersion, key, catalogueStatus, availabilityNote, hasArtwork) "
                            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            id, counter,
                            [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
    // Facts and sections take the song's id, which may still be temporary; ResolveChildIds fixes
    // it after all the rows are in. Each loop stops at the first failed insert.
    for (auto* node = facts.Head(); ok && node; node = node->next) {
        node->value->idSong = id;
        ok = node->value->Insert();
    }
    for (auto* node = sections.Head(); ok && node; node = node->next) {
        node->value->idSong = id;
        ok = node->value->Insert();
    }
    if (ok) {
        std::vector<ClsPointer<ClsState>> ordered;
        ordered.reserve(states.Count());
        states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) { ordered.push_back(state); });
        // States are inserted in ascending absolute id, which is the same order InitialState uses
        // to pick the first state.
        std::sort(ordered.begin(), ordered.end(), [](const ClsPointer<ClsState>& a, const ClsPointer<ClsState>& b) {
            return ClsState::CompareAbsoluteId(a, b) < 0;
        });
        for (size_t i = 0; ok && i < ordered.size(); ++i) {
            ordered[i]->idSong = id;
            ok = ordered[i]->Insert();
        }
    }
    if (ok) {
        // Transitions go last because their rows name states and sections that must already exist.
        transitions.ForEach([&](const int64_t&, const ClsPointer<ClsTransition>& transition) {
            ok = transition->Insert();
            return ok;
        });
    }
    if (!ok) {
        // A failure at any step undoes every row written since BeginTransaction.
        database.RollbackTransaction();
        return false;
    }
    // Temporary ids are resolved while the transaction is still open, before the commit.
    ResolveChildIds();
    if (!database.CommitTransaction())
        return false;
    CacheWritten(id, *this);
    return true;
}

bool ClsStructuredSong::Update()
{
    // Binds the same twelve columns through BindColumns, then the id in the WHERE clause.
    return UpdateSongRow("UPDATE StructuredSongs SET productID = ?, directory = ?, title = ?, subtitle = ?, composer "
                         "= ?, version = ?, downloaded = ?, downloadedVersion = ?, key = ?, catalogueStatus = ?, "
                         "availabilityNote = ?, hasArtwork = ? WHERE id = ?",
                         id, 12,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsStructuredSong::Remove()
{
    const long long songId = static_cast<long long>(id);
    ClsString statesOfSong, sectionsOfSong;
    // The song id is written into the text as an integer, and the two subqueries are reused in
    // several statements to reach the rows of the song's states and sections.
    statesOfSong.Format("(SELECT id FROM States WHERE idSong = %lld)", songId);
    sectionsOfSong.Format("(SELECT id FROM Sections WHERE idSong = %lld)", songId);
    ClsString transitionRows, pageRows, regionRows, stateRows, sectionRows, factRows, songRow;
    // A transition is deleted if any of its three references points to one of this song's states
    // or sections.
    transitionRows.Format("DELETE FROM Transitions WHERE fromState IN %s OR state IN %s OR toSection IN %s",
                          statesOfSong.Text(), statesOfSong.Text(), sectionsOfSong.Text());
    pageRows.Format("DELETE FROM Pages WHERE idState IN %s", statesOfSong.Text());
    regionRows.Format("DELETE FROM Regions WHERE idState IN %s", statesOfSong.Text());
    stateRows.Format("DELETE FROM States WHERE idSong = %lld", songId);
    sectionRows.Format("DELETE FROM Sections WHERE idSong = %lld", songId);
    factRows.Format("DELETE FROM SongFacts WHERE idSong = %lld", songId);
    songRow.Format("DELETE FROM StructuredSongs WHERE id = %lld", songId);
    // Children first, each before the rows it refers to.
    if (!ExecuteInTransaction({transitionRows, pageRows, regionRows, stateRows, sectionRows, factRows, songRow}))
        return false;
    // The cache entry is dropped only after every delete has succeeded.
    StructuredSongCache().Remove(id);
    return true;
}

bool ClsStructuredSong::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("productID").GetString(productID);
    // The directory is read into a local string first, so a rejected value never reaches the
    // directory field.
    ClsString folder;
    json.Get("directory").GetString(folder);
    if (!IsSafeOrEmptyPathComponent(folder))
        return false;
    directory.Swap(folder);
    json.Get("title").GetString(title);
    json.Get("subtitle").GetString(subtitle);
    json.Get("composer").GetString(composer);
    json.Get("version").GetInt32(version);
    json.Get("key").GetString(key);

    const ClsJson& status = json.Get("catalogueStatus");
    // A missing or null status counts as "available", unlike the member's default "hidden".
    if (status.IsNull()) {
        catalogueStatus = "available";
    } else {
        // A non-string value or an unknown status refuses the whole song.
        if (!status.IsString() || !IsCatalogueStatus(status.StringValue()))
            return false;
        catalogueStatus = status.StringValue();
    }
    json.Get("availabilityNote").GetString(availabilityNote);
    const ClsJson& artwork = json.Get("hasArtwork");
    // A null value leaves hasArtwork as it was, which is true for a new song.
    if (!artwork.IsNull())
        artwork.GetBool(hasArtwork);

    // The old state graph is cleared before new states are read, so no link points into states
    // that are being replaced.
    ClearStates();
    facts.ReadJsonArray(json.Get("facts"));
    sections.ReadJsonArray(json.Get("sections"));
    if (!ReadJsonIdMap<ClsState>(states, json.Get("states")))
        return false;
    if (!ReadJsonIdMap<ClsTransition>(transitions, json.Get("transitions")))
        return false;
    // Children read here belong to this song just as loaded ones do: section lyrics,
    // state walks and arrangement page texts follow these links.
    for (ClsPointer<ClsSongFact>& fact : facts)
        fact->song = this;
    for (ClsPointer<ClsSection>& section : sections)
        section->song = this;
    states.ForEach([&](const int64_t&, ClsPointer<ClsState>& state) { state->song = this; });
    // Builds the state links from the transitions just read. This has to wait until all states and
    // sections are in place.
    LinkTransitions();
    return true;
}

bool ClsStructuredSong::WriteJson(ClsJson& json) const
{
    // Clears anything the target already held. The download state is never written.
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "productID", ClsJson::FromString(productID));
    SetJsonMember(json, "directory", ClsJson::FromString(directory));
    SetJsonMember(json, "title", ClsJson::FromString(title));
    SetJsonMember(json, "subtitle", ClsJson::FromString(subtitle));
    SetJsonMember(json, "composer", ClsJson::FromString(composer));
    SetJsonMember(json, "version", ClsJson::FromInt32(version));
    SetJsonMember(json, "key", ClsJson::FromString(key));
    SetJsonMember(json, "catalogueStatus", ClsJson::FromString(catalogueStatus));
    SetJsonMember(json, "availabilityNote", ClsJson::FromString(availabilityNote));
    SetJsonMember(json, "hasArtwork", ClsJson::FromBool(hasArtwork));
    ClsJson array;
    facts.WriteJsonArray(array);
    json.SetMember("facts", array);
    // The same array is reused for each member, so it is reset each time to keep items from one
    // member out of the next.
    array.SetNull();
    sections.WriteJsonArray(array);
    json.SetMember("sections", array);
    array.SetNull();
    WriteJsonIdMap<ClsState>(states, array);
    json.SetMember("states", array);
    array.SetNull();
    WriteJsonIdMap<ClsTransition>(transitions, array);
    json.SetMember("transitions", array);
    return true;
}

bool ClsStructuredSong::SaveIfChanged(ClsStructuredSong& other)
{
    // Works on a deep copy, so the argument is left untouched and the copy's children point to the
    // copy.
    ClsPointer<ClsStructuredSong> copy = CopyConstruct(other);
    // The device's download state is carried over, so it neither counts as a change nor gets
    // overwritten by the server's values in Update.
    copy->downloaded = downloaded;
    copy->downloadedVersion = downloadedVersion;
    if (!Differs(*copy))
        return true;

    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // The song's row is written only when one of its own columns changed, so that an
    // edit of one child rewrites just that child's row.
    bool ok = SameColumns(*copy) || copy->Update();
    ok = ok && facts.Merge(copy->facts, kMergeAll);
    // Transitions the new version lacks or changes go first, since their rows may name
    // states and sections that are about to go; the new and changed ones are written
    // last, once the states and sections they name exist.
    ok = ok && RemoveLeavingTransitions(transitions, copy->transitions);
    ok = ok && sections.Merge(copy->sections, kMergeAll);
    // States are merged in id order after sections, because a state names its section through
    // idSection.
    ok = ok && states.MergeInIdOrder(copy->states, kMergeAll);
    // The stored transition set is not merged, so here it still holds the rows as they were
    // before, which is what this comparison needs.
    ok = ok && InsertArrivingTransitions(transitions, copy->transitions);
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    // Ids are resolved on the copy, because the copy is the version that gets cached.
    copy->ResolveChildIds();
    if (!database.CommitTransaction())
        return false;
    CacheWritten(id, *copy);
    return true;
}

ClsPointer<ClsStructuredSong> ClsStructuredSong::CopyConstruct(const ClsStructuredSong& other)
{
    ClsPointer<ClsStructuredSong> song = ClsPointer<ClsStructuredSong>::Make();
    song->CopyFrom(other);
    return song;
}

ClsStructuredSong& ClsStructuredSong::CopyFrom(const ClsStructuredSong& other)
{
    // Copying a song onto itself does nothing. Without this check, ClearStates would empty the
    // source before it is read.
    if (this == &other)
        return *this;
    id = other.id;
    productID = other.productID;
    directory = other.directory;
    title = other.title;
    subtitle = other.subtitle;
    composer = other.composer;
    version = other.version;
    downloaded = other.downloaded;
    downloadedVersion = other.downloadedVersion;
    key = other.key;
    catalogueStatus = other.catalogueStatus;
    availabilityNote = other.availabilityNote;
    hasArtwork = other.hasArtwork;

    CopyChildren(facts, other.facts, this);
    CopyChildren(sections, other.sections, this);

    ClearStates();
    // The first pass copies every state without its links, so that all the link targets exist
    // before the second pass runs.
    other.states.ForEach([&](const int64_t& stateKey, const ClsPointer<ClsState>& source) {
        ClsPointer<ClsState> copy = ClsPointer<ClsState>::Make();
        copy->id = source->id;
        copy->idSong = source->idSong;
        copy->idSection = source->idSection;
        copy->name = source->name;
        copy->duration = source->duration;
        copy->levelAcoustic = source->levelAcoustic;
        // Regions and pages are copied one by one, so the copy never shares them with the source.
        source->regions.ForEach([&](const int64_t&, const ClsPointer<ClsRegion>& region) {
            copy->regions.Add(ClsPointer<ClsRegion>::Make(*region));
        });
        for (const ClsPointer<ClsPage>& page : source->pages)
            copy->pages.Append(ClsPointer<ClsPage>::Make(*page));
        copy->song = this;
        states.Set(stateKey, std::move(copy));
    });
    other.states.ForEach([&](const int64_t& stateKey, const ClsPointer<ClsState>& source) {
        ClsState& copy = **states.Find(stateKey);
        source->transitions.ForEach([&](const int64_t& sectionId, const ClsStateTargets& targets) {
            ClsStateTargets& copied = *copy.transitions.FindOrInsert(sectionId);
            for (const ClsPointer<ClsState>& target : targets) {
                // Each target is looked up by its id among the copied states. A target that is not
                // among them is dropped.
                if (ClsPointer<ClsState>* found = states.Find(target->id))
                    copied.Append(*found);
            }
        });
    });
    // The initial state is mapped to the copy with the same id. If the source had none, it stays
    // empty here and InitialState computes it when first asked.
    if (other.m_initialState) {
        if (ClsPointer<ClsState>* found = states.Find(other.m_initialState->id))
            m_initialState = *found;
    }

    transitions.Free();
    other.transitions.ForEach([&](const int64_t& transitionKey, const ClsPointer<ClsTransition>& transition) {
        transitions.Set(transitionKey, ClsPointer<ClsTransition>::Make(*transition));
    });
    return *this;
}

bool ClsStructuredSong::SameColumns(const ClsStructuredSong& other) const
{
    // The download columns are included, which is why SaveIfChanged sets them on its copy before
    // comparing.
    return id == other.id && productID.Equals(other.productID) && directory.Equals(other.directory)
           && title.Equals(other.title) && subtitle.Equals(other.subtitle) && composer.Equals(other.composer)
           && version == other.version && downloaded == other.downloaded
           && downloadedVersion == other.downloadedVersion && key.Equals(other.key)
           && catalogueStatus.Equals(other.catalogueStatus) && availabilityNote.Equals(other.availabilityNote)
           && hasArtwork == other.hasArtwork;
}

bool ClsStructuredSong::Differs(const ClsStructuredSong& other) const
{
    if (!SameColumns(other))
        return true;

    // Facts and sections are compared in list order, so the same children in a different order
    // count as a difference.
    if (facts.Count() != other.facts.Count() || sections.Count() != other.sections.Count())
        return true;
    auto otherFact = other.facts.begin();
    for (const ClsPointer<ClsSongFact>& fact : facts) {
        if (!fact->SameColumns(**otherFact))
            return true;
        ++otherFact;
    }
    auto otherSection = other.sections.begin();
    for (const ClsPointer<ClsSection>& section : sections) {
        if (!section->SameColumns(**otherSection))
            return true;
        ++otherSection;
    }

    if (states.Count() != other.states.Count())
        return true;
    bool differs = false;
    // States are matched by key. Returning !differs ends the walk at the first state that differs.
    states.ForEach([&](const int64_t& stateKey, const ClsPointer<ClsState>& state) {
        ClsPointer<ClsState>* found = other.states.Find(stateKey);
        differs = !found || state->Differs(**found);
        return !differs;
    });
    if (differs)
        return true;

    // The initial state is a cache of a lookup over the states compared above: only two
    // found states can tell anything more.
    if (m_initialState && other.m_initialState && m_initialState->Differs(*other.m_initialState))
        return true;

    // differs is still false here, because the state check returned early otherwise.
    if (transitions.Count() != other.transitions.Count())
        return true;
    transitions.ForEach([&](const int64_t& transitionKey, const ClsPointer<ClsTransition>& transition) {
        ClsPointer<ClsTransition>* found = other.transitions.Find(transitionKey);
        differs = !found || !transition->SameColumns(**found);
        return !differs;
    });
    return differs;
}

void ClsStructuredSong::ClearStates()
{
    // Each state's links are emptied first, so after the set is cleared no state still holds
    // pointers to the others.
    states.ForEach([](const int64_t&, const ClsPointer<ClsState>& state) { state->transitions.Clear(); });
    m_initialState.Release();
    states.Clear();
}

void ClsStructuredSong::ResolveChildIds()
{
    for (const ClsPointer<ClsSongFact>& fact : facts)
        fact->idSong = Resolved(fact->idSong);
    for (const ClsPointer<ClsSection>& section : sections)
        section->idSong = Resolved(section->idSong);

    // Sets are rekeyed by the ids their objects now hold. After that, each reference a child holds
    // is resolved on its own.
    Rekey(states);
    Rekey(transitions);
    states.ForEach([](const int64_t&, const ClsPointer<ClsState>& state) {
        state->idSong = Resolved(state->idSong);
        state->idSection = Resolved(state->idSection);
        state->regions.ForEach([](const int64_t&, const ClsPointer<ClsRegion>& region) {
            region->idState = Resolved(region->idState);
        });
        // Regions are rekeyed under each state just as states and transitions are.
        Rekey(state->regions);
        for (const ClsPointer<ClsPage>& page : state->pages)
            page->idState = Resolved(page->idState);
        // Links are keyed by section id, so a temporary section key is replaced in a new map,
        // which is then swapped in.
        ClsMap<int64_t, ClsStateTargets> links;
        state->transitions.ForEach([&](const int64_t& sectionId, const ClsStateTargets& targets) {
            links.Set(Resolved(sectionId), targets);
        });
        state->transitions.Swap(links);
    });
    transitions.ForEach([](const int64_t&, const ClsPointer<ClsTransition>& transition) {
        transition->fromState = Resolved(transition->fromState);
        transition->toSection = Resolved(transition->toSection);
        transition->state = Resolved(transition->state);
    });
}

void ClsStructuredSong::LinkTransitions()
{
    // The ids of the song's own sections. A transition whose toSection is not among them is
    // skipped.
    ClsMap<int64_t, bool> sectionIds;
    for (const ClsPointer<ClsSection>& section : sections)
        sectionIds.Set(section->id, true);

    std::vector<ClsPointer<ClsTransition>> ordered;
    ordered.reserve(transitions.Count());
    transitions.ForEach([&](const int64_t&, const ClsPointer<ClsTransition>& transition) {
        ordered.push_back(transition);
    });
    // A stable sort keeps transitions with equal sequence in set order. For example, sequence 2 (A
    // to C through S) and sequence 1 (A to B through S) give A the list [B, C] for S.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ClsPointer<ClsTransition>& a, const ClsPointer<ClsTransition>& b) {
                         return a->sequence < b->sequence;
                     });
    for (const ClsPointer<ClsTransition>& transition : ordered) {
        ClsPointer<ClsState>* from = states.Find(transition->fromState);
        ClsPointer<ClsState>* target = states.Find(transition->state);
        if (!from || !target || !sectionIds.Contains(transition->toSection))
            continue;
        (*from)->transitions.FindOrInsert(transition->toSection)->Append(*target);
    }
}

bool ClsStructuredSong::UpgradeSchema(int32_t from, int32_t to)
{
    // Only single steps do work. Any other span of versions returns true without changing
    // anything.
    if (to != from + 1)
        return true;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    switch (from) {
    case 5:
        return database.Execute("CREATE TABLE IF NOT EXISTS StructuredSongs (id INTEGER PRIMARY KEY,productID TEXT NOT "
                                "NULL,directory TEXT NOT NULL,title TEXT NOT NULL,subtitle TEXT NOT NULL,composer "
                                "TEXT NOT NULL,version INTEGER NOT NULL,downloaded INTEGER NOT NULL,downloadedVersion "
                                "INTEGER NOT NULL DEFAULT 0,key TEXT NOT NULL)");
    case 25: {
        // Both new columns and the backfill are applied together, or none of them are.
        if (!database.BeginTransaction())
            return false;
        // Existing rows get 'hidden', and the third statement then marks the downloaded ones
        // 'available'.
        bool ok = database.Execute("ALTER TABLE StructuredSongs ADD catalogueStatus TEXT NOT NULL DEFAULT 'hidden' "
                                   "CHECK(catalogueStatus IN ('hidden', 'pending', 'available', 'unavailable'))")
                  && database.Execute("ALTER TABLE StructuredSongs ADD availabilityNote TEXT NOT NULL DEFAULT ''")
                  && database.Execute("UPDATE StructuredSongs SET catalogueStatus = 'available' WHERE downloaded = 1");
        if (!ok) {
            database.RollbackTransaction();
            return false;
        }
        return database.CommitTransaction();
    }
    case 26:
        // Existing rows take the default of 1, so they count as having artwork.
        return database.Execute("ALTER TABLE StructuredSongs ADD hasArtwork INTEGER NOT NULL DEFAULT 1");
    default:
        return true;
    }
}

bool ClsStructuredSong::ReadRow(ClsRecordset& row)
{
    // The indexes follow the column order of kSelectStructuredSongs. Every column is read and the
    // result is always true.
    row.GetInt64(0, id);
    row.GetText(1, productID);
    row.GetText(2, directory);
    row.GetText(3, title);
    row.GetText(4, subtitle);
    row.GetText(5, composer);
    row.GetInt(6, version);
    row.GetBool(7, downloaded);
    row.GetInt(8, downloadedVersion);
    row.GetText(9, key);
    row.GetText(10, catalogueStatus);
    row.GetText(11, availabilityNote);
    row.GetBool(12, hasArtwork);
    return true;
}

ClsPointer<ClsState> ClsStructuredSong::InitialState() const
{
    // The result is cached in a mutable member so that a const method can keep it. With no states,
    // the cache stays empty and the search runs again on the next call.
    if (!m_initialState) {
        ClsPointer<ClsState> first;
        states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
            // Only a strictly smaller state replaces the one found so far, so among equal states
            // the first one met is kept.
            if (!first || ClsState::CompareAbsoluteId(state, first) < 0)
                first = state;
        });
        m_initialState = first;
    }
    return m_initialState;
}

void ClsStructuredSong::CollectAudioFiles(ClsList<ClsString>& files) const
{
    files.Clear();
    ClsPointer<ClsState> initial = InitialState();
    if (!initial)
        return;
    ClsMap<int64_t, bool> visited;
    ClsMap<ClsString, bool> named;
    ClsStateTargets queue;
    queue.Append(initial);
    while (!queue.IsEmpty()) {
        // A state can be queued several times through different links. It is handled only the
        // first time it is taken from the queue.
        ClsPointer<ClsState> state = TakeFirst(queue);
        if (visited.Contains(state->id))
            continue;
        visited.Set(state->id, true);
        state->regions.ForEach([&](const int64_t&, const ClsPointer<ClsRegion>& region) {
            // File names are kept only once. For example, A with "intro" linking to B and C, which
            // both use "loop", gives ["intro", "loop"].
            if (region->filename.HasText() && !named.Contains(region->filename)) {
                named.Set(region->filename, true);
                files.Append(region->filename);
            }
        });
        // Every target of every section is queued, whichever section the link belongs to.
        state->transitions.ForEach([&](const int64_t&, const ClsStateTargets& targets) {
            for (const ClsPointer<ClsState>& target : targets)
                queue.Append(target);
        });
    }
}

bool ClsStructuredSong::AudioFilePath(const ClsString& filename, ClsString& path) const
{
    return StructuredSongAudioPath(directory, filename, path);
}

bool ClsStructuredSong::IsDownloaded() const
{
    ClsList<ClsString> files;
    CollectAudioFiles(files);
    for (const ClsString& name : files) {
        ClsString path;
        // A file whose path cannot be built counts as missing, just like a file that is not there.
        if (!AudioFilePath(name, path) || !FileExists(path))
            return false;
    }
    return true;
}

ClsString ClsStructuredSong::CatalogueStatusText() const
{
    if (catalogueStatus.EqualsText("available"))
        return "Available";
    if (catalogueStatus.EqualsText("pending"))
        return "Coming soon";
    if (catalogueStatus.EqualsText("hidden"))
        return "Not published";
    // "unavailable" and any unknown value both fall through to this text.
    return "Currently unavailable";
}

ClsString ClsStructuredSong::UnavailableMessage() const
{
    // A note from the server takes the place of the built-in messages for every status.
    if (availabilityNote.HasText())
        return availabilityNote;
    if (catalogueStatus.EqualsText("pending"))
        return "We're preparing this song for use in Lumenary. It isn't available to use yet.";
    return "This song is currently unavailable to use. Your existing arrangements have been kept.";
}

bool ClsStructuredSong::MatchesSearch(const ClsString& text, int32_t mode) const
{
    if (text.IsEmpty())
        return true;
    // The true argument makes the title search ignore case.
    if (mode == kSearchTitle)
        return title.Find(text, true) >= 0;
    // Modes other than the two known ones match every song.
    if (mode != kSearchLyrics)
        return true;
    bool found = false;
    states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
        for (const ClsPointer<ClsPage>& page : state->pages) {
            // Lyrics are searched with the chord marks removed. The break ends the search of this
            // state's pages, and returning !found ends the walk over states.
            if (StripChordMarks(page->lyrics).Find(text, true) >= 0) {
                found = true;
                break;
            }
        }
        return !found;
    });
    return found;
}
