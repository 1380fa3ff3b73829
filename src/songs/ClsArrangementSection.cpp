/*
 * Stores arrangement entries, each a row of ArrangementSections naming a song section, its place
 * in the order, a vocal switch and two layer overrides, along with the pages that replace the
 * song's pages for that entry. Insert, Remove and SaveIfChanged run inside the song transaction,
 * so an entry and its pages are written or rolled back together; Update writes only the row. Page
 * lookups scan the state's own pages first and then this entry's overridden pages for the same
 * state, so a matching override found later wins. The lyrics methods reach the song through the
 * arrangement pointer and need both arrangement and section set.
 */
#include "songs/ClsArrangementSection.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsStructuredSong.h"
#include "data/ClsLyricSpelling.h"
#include "songs/SongTables.h"
#include "songs/SongTransaction.h"

namespace {

// idArrangement, idSection, sequence, name, playVocals, both overrides from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsArrangementSection& entry)
{
    // Binds seven consecutive parameters from index first. Insert passes 1 because id sits at 0,
    // and Update passes 0 because its WHERE id takes index 7. The && chain stops at the first
    // failed bind.
    return statement.BindId(first, entry.idArrangement) && statement.BindId(first + 1, entry.idSection)
           && statement.BindInt(first + 2, entry.sequence) && statement.BindText(first + 3, entry.name)
           && statement.BindBool(first + 4, entry.playVocals) && statement.BindInt(first + 5, entry.fullTrackOverride)
           && statement.BindInt(first + 6, entry.acousticOverride);
}

int32_t ValidOverride(int32_t value)
{
    // The unsigned cast turns a negative into a huge number, so only 0, 1 and 2 survive. For
    // example, -1 becomes 4294967295, which is above 2, and 3 is also above 2, so both give 0.
    return static_cast<uint32_t>(value) <= 2 ? value : 0;
}

} // namespace

bool ClsArrangementSection::Insert()
{
    // The counter is shared by every Insert call for the life of the process and is handed to
    // AllocateId with the table name.
    static ClsPointer<int64_t> counter;
    if (!BeginSongTransaction())
        return false;
    bool ok = ClsDatabase::DefaultDatabase().AllocateId("ArrangementSections", id, counter);
    if (ok) {
        ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
        ok = insert.Prepare("INSERT INTO ArrangementSections(id, idArrangement, idSection, sequence, name, playVocals, "
                            "fullTrackOverride, acousticOverride) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
             && insert.BindId(0, id, true) && BindColumns(insert, 1, *this) && insert.Execute();
    }
    // Pages are inserted after the row so each one can carry the entry's new id as
    // idArrangementSection. The first failure stops the loop, and EndSongTransaction receives the
    // final ok.
    for (const ClsPointer<ClsPage>& page : overriddenPages) {
        if (!ok)
            break;
        page->idArrangementSection = id;
        ok = page->Insert();
    }
    return EndSongTransaction(ok);
}

bool ClsArrangementSection::Update()
{
    // An id of 0 means the entry was never inserted, so this returns false without touching the
    // database. The overridden pages are not written here.
    if (id == 0)
        return false;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE ArrangementSections SET idArrangement = ?, idSection = ?, sequence = ?, name = ?, "
                          "playVocals = ?, fullTrackOverride = ?, acousticOverride = ? WHERE id = ?")
           && BindColumns(update, 0, *this) && update.BindId(7, id) && update.Execute();
}

bool ClsArrangementSection::Remove()
{
    // One transaction, so that a failed row delete does not leave the entry without its pages.
    if (!BeginSongTransaction())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ClsString sql;
    // The row delete runs only if the page delete succeeded. The id is formatted straight into the
    // SQL as a 64-bit integer.
    sql.Format("DELETE FROM Pages WHERE idArrangementSection = %lld", static_cast<long long>(id));
    bool ok = database.Execute(sql);
    if (ok) {
        sql.Format("DELETE FROM ArrangementSections WHERE id = %lld", static_cast<long long>(id));
        ok = database.Execute(sql);
    }
    return EndSongTransaction(ok);
}

bool ClsArrangementSection::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idArrangement").GetInt64(idArrangement);
    json.Get("idSection").GetInt64(idSection);
    json.Get("sequence").GetInt32(sequence);
    json.Get("name").GetString(name);
    json.Get("playVocals").GetBool(playVocals);
    // An override is read only when the member is present and non-null, so otherwise the current
    // value is kept. Either way it is then clamped to 0 to 2.
    if (!json.Get("fullTrackOverride").IsNull())
        json.Get("fullTrackOverride").GetInt32(fullTrackOverride);
    if (!json.Get("acousticOverride").IsNull())
        json.Get("acousticOverride").GetInt32(acousticOverride);
    fullTrackOverride = ValidOverride(fullTrackOverride);
    acousticOverride = ValidOverride(acousticOverride);
    overriddenPages.ReadJsonArray(json.Get("overriddenPages"));
    return true;
}

bool ClsArrangementSection::WriteJson(ClsJson& json) const
{
    // The value is reset first so that members left from earlier content do not survive alongside
    // the ones set below.
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idArrangement", ClsJson::FromId(idArrangement));
    SetJsonMember(json, "idSection", ClsJson::FromId(idSection));
    SetJsonMember(json, "sequence", ClsJson::FromInt32(sequence));
    SetJsonMember(json, "name", ClsJson::FromString(name));
    SetJsonMember(json, "playVocals", ClsJson::FromBool(playVocals));
    SetJsonMember(json, "fullTrackOverride", ClsJson::FromInt32(fullTrackOverride));
    SetJsonMember(json, "acousticOverride", ClsJson::FromInt32(acousticOverride));
    ClsJson pages;
    overriddenPages.WriteJsonArray(pages);
    SetJsonMember(json, "overriddenPages", pages);
    return true;
}

bool ClsArrangementSection::Differs(const ClsArrangementSection& other) const
{
    // The comparison includes the overridden pages. The shared arrangement and section pointers
    // are not compared.
    return id != other.id || idArrangement != other.idArrangement || idSection != other.idSection
           || sequence != other.sequence || name.Differs(other.name) || playVocals != other.playVocals
           || fullTrackOverride != other.fullTrackOverride || acousticOverride != other.acousticOverride
           || ClsPageList::Differs(overriddenPages, other.overriddenPages);
}

bool ClsArrangementSection::SaveIfChanged(ClsArrangementSection& other)
{
    if (!Differs(other))
        return true;
    if (!BeginSongTransaction())
        return false;
    // Nothing is written when the two are equal. Otherwise the row of other is updated, and this
    // entry's pages are merged with other's pages (insert, update and delete allowed). Both steps
    // commit or fail as one transaction.
    return EndSongTransaction(other.Update() && overriddenPages.Merge(other.overriddenPages, kMergeInsert | kMergeUpdate | kMergeDelete));
}

ClsArrangementSection& ClsArrangementSection::CopyFrom(const ClsArrangementSection& other)
{
    // The guard is needed because the pages are rebuilt from other and swapped in, and arrangement
    // and section are pointers shared with other.
    if (this == &other)
        return *this;
    id = other.id;
    idArrangement = other.idArrangement;
    idSection = other.idSection;
    sequence = other.sequence;
    name = other.name;
    playVocals = other.playVocals;
    fullTrackOverride = other.fullTrackOverride;
    acousticOverride = other.acousticOverride;
    arrangement = other.arrangement;
    section = other.section;
    // Each page is copied into a new object with five fields, so later edits to these pages leave
    // other's pages unchanged.
    ClsPageList pages;
    for (const ClsPointer<ClsPage>& page : other.overriddenPages) {
        ClsPointer<ClsPage> copy = ClsPointer<ClsPage>::Make();
        copy->id = page->id;
        copy->idState = page->idState;
        copy->idArrangementSection = page->idArrangementSection;
        copy->lyrics = page->lyrics;
        copy->offset = page->offset;
        pages.Append(std::move(copy));
    }
    overriddenPages.Swap(pages);
    return *this;
}

// Picks the last page whose offset is at most seconds; with firstIfNone, the first page qualifies
// whatever its offset. For song pages at 0, 10 and 20 and seconds 15, the page at 10 is picked. An
// override for this state then replaces the pick by the same rule, and with firstIfNone the first
// override always does.
ClsString ClsArrangementSection::PageTextAt(ClsPointer<ClsState> state, bool firstIfNone, double seconds) const
{
    if (!state)
        return ClsString();
    const ClsPage* candidate = nullptr;
    bool first = true;
    for (const ClsPointer<ClsPage>& page : state->pages) {
        if (page->offset <= seconds || (first && firstIfNone))
            candidate = page.Get();
        first = false;
    }
    first = true;
    for (const ClsPointer<ClsPage>& page : overriddenPages) {
        if (page->idState != state->id)
            continue;
        if (page->offset <= seconds || (first && firstIfNone))
            candidate = page.Get();
        first = false;
    }
    return candidate ? ApplyLyricSpelling(candidate->lyrics) : ClsString();
}

// The index is counted separately among the state's pages and among this entry's overrides for
// that state. If the override list has an nth page it wins, and an n past both lists gives empty
// text.
ClsString ClsArrangementSection::PageTextByIndex(ClsPointer<ClsState> state, int32_t n) const
{
    if (!state || n < 0)
        return ClsString();
    const ClsPage* candidate = nullptr;
    int32_t index = 0;
    for (const ClsPointer<ClsPage>& page : state->pages) {
        if (index++ == n) {
            candidate = page.Get();
            break;
        }
    }
    index = 0;
    for (const ClsPointer<ClsPage>& page : overriddenPages) {
        if (page->idState != state->id)
            continue;
        if (index++ == n) {
            candidate = page.Get();
            break;
        }
    }
    return candidate ? ApplyLyricSpelling(candidate->lyrics) : ClsString();
}

ClsPointer<ClsState> ClsArrangementSection::TargetState() const
{
    ClsPointer<ClsState> target;
    if (!arrangement || !section || !arrangement->song)
        return target;
    // The walk stops at the first state that has targets for this section (returning false ends
    // ForEach). It takes the last target, or nothing if that list is empty, even when later states
    // have targets.
    arrangement->song->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
        const ClsStateTargets* targets = state->TargetsFor(section->id);
        if (!targets)
            return true;
        if (!targets->IsEmpty())
            target = targets->Tail()->value;
        return false;
    });
    return target;
}

ClsString ClsArrangementSection::LyricsText() const
{
    ClsPointer<ClsState> target = TargetState();
    // Offset 0 with firstIfNone yields the page at offset 0, or the first page when none has
    // offset 0.
    return target ? PageTextAt(target, true, 0) : ClsString();
}

ClsString ClsArrangementSection::LyricsTextAt(int32_t n) const
{
    ClsPointer<ClsState> target = TargetState();
    return target ? PageTextByIndex(target, n) : ClsString();
}

bool ClsArrangementSection::ReadRow(ClsRecordset& row)
{
    // The columns are read by position 0 to 7, so the select must list them in this order.
    row.GetInt64(0, id);
    row.GetInt64(1, idArrangement);
    row.GetInt64(2, idSection);
    row.GetInt(3, sequence);
    row.GetText(4, name);
    row.GetBool(5, playVocals);
    row.GetInt(6, fullTrackOverride);
    row.GetInt(7, acousticOverride);
    return true;
}

bool ClsArrangementSection::UpgradeTable(int32_t from, int32_t to)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    bool ok = true;
    // Steps 5 to 6 create the table without the override columns. Steps 7 to 8 add both columns in
    // one transaction, so either both exist or neither does. Any other pair does nothing and
    // returns true.
    if (from == 5 && to == 6) {
        ok = database.Execute("CREATE TABLE IF NOT EXISTS ArrangementSections (id INTEGER PRIMARY KEY,idArrangement "
                              "INTEGER NOT NULL,idSection INTEGER NOT NULL,sequence INTEGER NOT NULL,name TEXT NOT "
                              "NULL,playVocals INTEGER NOT NULL,FOREIGN KEY(idArrangement) REFERENCES "
                              "Arrangements(id),FOREIGN KEY(idSection) REFERENCES Sections(id))");
    } else if (from == 7 && to == 8) {
        ok = BeginSongTransaction();
        if (ok) {
            ok = EndSongTransaction(database.Execute("ALTER TABLE ArrangementSections ADD fullTrackOverride INTEGER NOT NULL DEFAULT 0")
                     && database.Execute(
                         "ALTER TABLE ArrangementSections ADD acousticOverride INTEGER NOT NULL DEFAULT 0"));
        }
    }
    if (!ok)
        LogPrintf("Failed to upgrade arrangement sections from %ld to %ld\n", static_cast<long>(from),
                  static_cast<long>(to));
    return ok;
}

bool ClsArrangementSectionList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    // This returns true whatever LoadAdding does.
    LoadAdding(kSelectArrangementSections, where, order);
    return true;
}

bool ArrangementSectionsDiffer(const ClsArrangementSectionList& a, const ClsArrangementSectionList& b)
{
    // The comparison is pairwise and depends on order. The equal counts ensure that the iterator
    // over b never passes its end.
    if (a.Count() != b.Count())
        return true;
    auto other = b.begin();
    for (const ClsPointer<ClsArrangementSection>& entry : a) {
        if (entry->Differs(**other))
            return true;
        ++other;
    }
    return false;
}
