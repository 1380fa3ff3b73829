/*
 * Stores, loads, serialises and reads song arrangements: an ordered list of a song's sections,
 * page overrides for those sections, playback settings, and an owning user, with no user for
 * catalogue arrangements. Writes go through BeginSongTransaction and EndSongTransaction over the
 * Arrangements, ArrangementSections and Pages tables. After a successful write, an arrangement
 * without a user is put into, or removed from, a shared object cache. Loads fetch the songs first,
 * then the arrangement rows or cached copies, then sections and overridden pages, and end with
 * LinkSections. LyricsText and PageTexts walk the song's states along the section order to pick
 * each section's pages.
 */
#include "songs/ClsArrangement.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/LogFile.h"
#include "songs/ChordMarks.h"
#include "songs/ClsStructuredSongSet.h"
#include "data/ClsLyricSpelling.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongTables.h"
#include "songs/SongTransaction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// All three merge flags together, used by Update and SaveIfChanged for the section list.
constexpr int32_t kMergeAll = kMergeInsert | kMergeUpdate | kMergeDelete;

// idSong to vocalLevel from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsArrangement& a)
{
    bool ok = statement.BindId(first, a.idSong);
    // A catalogue arrangement, with idUser 0 and no hasUser, binds NULL. An arrangement with
    // hasUser set binds its idUser even when that is 0, which is why Insert first makes sure a
    // Users row with id 0 exists.
    ok = ok && (a.idUser == 0 && !a.hasUser ? statement.BindNull(first + 1) : statement.BindId(first + 1, a.idUser));
    return ok && statement.BindText(first + 2, a.name) && statement.BindText(first + 3, a.background)
           && statement.BindInt(first + 4, a.colourFrom) && statement.BindInt(first + 5, a.colourTo)
           && statement.BindInt(first + 6, a.capoPosition) && statement.BindInt(first + 7, a.pitchChange)
           && statement.BindInt(first + 8, a.tempoChange) && statement.BindBool(first + 9, a.playFullTrack)
           && statement.BindBool(first + 10, a.playAcoustic) && statement.BindDouble(first + 11, a.vocalLevel);
}

bool RunUpdate(const ClsArrangement& a, int64_t id)
{
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    // BindColumns fills placeholders 0 to 11, and the id takes the thirteenth, index 12.
    return update.Prepare("UPDATE Arrangements SET idSong = ?, idUser = ?, name = ?, background = ?, colourFrom = ?, "
                          "colourTo = ?, capoPosition = ?, pitchChange = ?, tempoChange = ?, playFullTrack = ?, "
                          "playAcoustic = ?, vocalLevel = ? WHERE id = ?")
           && BindColumns(update, 0, a) && update.BindId(12, id) && update.Execute();
}

// New entries of an edited order belong to the arrangement they are saved with.
void ClaimSections(ClsArrangementSectionList& sections, int64_t id)
{
    for (const ClsPointer<ClsArrangementSection>& entry : sections)
        entry->idArrangement = id;
}

void PutCopy(const ClsArrangement& a)
{
    // Only arrangements without a user are cached, under their id.
    if (!a.hasUser)
        ArrangementCache().Put(a.id, ClsPointer<ClsArrangement>::Make(a));
}

// Cleaned page lyrics for the lyrics text: spelling, no chord marks, trimmed lines, no blank lines.
ClsString CleanPage(const ClsString& lyrics)
{
    ClsString text = StripChordMarks(ApplyLyricSpelling(lyrics));
    text.Trim(true);
    // Looped until no "\n\n" is left, so a run of blank lines of any length collapses to a single
    // newline.
    while (text.FindText("\n\n") >= 0)
        text.ReplaceAll("\n\n", "\n");
    return text;
}

void AddPage(ClsString& sectionText, const ClsString& lyrics)
{
    ClsString cleaned = CleanPage(lyrics);
    // A page that cleans to nothing or to one newline adds nothing. Every kept page ends with a
    // newline, so the pages stack line by line.
    if (cleaned.IsEmpty() || cleaned.EqualsText("\n"))
        return;
    sectionText.Append(cleaned);
    sectionText.Append("\n");
}

// The user clause of a load; false when neither catalogue nor user arrangements are asked for.
bool UserClause(bool loadDefault, bool loadUser, ClsString& clause)
{
    // The signed-in user's id goes into the SQL text as a number. With both flags, catalogue rows
    // and the user's rows load; with one flag, only that kind.
    const long long user = static_cast<long long>(SignedInUserId());
    if (loadDefault && loadUser)
        clause.Format("(idUser IS NULL OR idUser = %lld)", user);
    else if (loadUser)
        clause.Format("idUser = %lld", user);
    else if (loadDefault)
        clause = "idUser IS NULL";
    else
        return false;
    return true;
}

ClsSqlCondition Around(const char* before, const ClsSqlCondition& inner, const char* after)
{
    ClsSqlCondition enclosed = inner;
    // The condition is copied before it is wrapped, so one condition can be turned into several
    // different subqueries.
    enclosed.Enclose(before, after);
    return enclosed;
}

// Sections and overridden pages of the arrangements found by id, for the condition E on Arrangements.
void LoadChildren(const ClsSqlCondition& e, const ClsMap<int64_t, ClsPointer<ClsArrangement>>& byId)
{
    ClsArrangementSectionList entries;
    // Sections come ordered by arrangement and sequence, so each arrangement's list is built in
    // play order. Entries of arrangements missing from byId are skipped and not indexed, so their
    // pages are skipped below as well.
    entries.Load(Around("idArrangement IN (SELECT id FROM Arrangements WHERE ", e, ")"), "idArrangement, sequence");
    ClsMap<int64_t, ClsPointer<ClsArrangementSection>> entryById;
    for (const ClsPointer<ClsArrangementSection>& entry : entries) {
        ClsPointer<ClsArrangement>* owner = byId.Find(entry->idArrangement);
        if (!owner)
            continue;
        entryById.Set(entry->id, entry);
        // The entry gets a back-pointer to its arrangement, as ReadJson gives one.
        entry->arrangement = owner->Get();
        (*owner)->sections.Append(entry);
    }
    ClsPageList pages;
    // Ordered by section and offset, so each entry's overridden pages keep their page order.
    pages.Load(Around("idArrangementSection IN (SELECT id FROM ArrangementSections WHERE idArrangement IN (SELECT id "
                      "FROM Arrangements WHERE ",
                      e, "))"),
               "idArrangementSection, offset");
    for (const ClsPointer<ClsPage>& page : pages) {
        if (ClsPointer<ClsArrangementSection>* entry = entryById.Find(page->idArrangementSection))
            (*entry)->overriddenPages.Append(page);
    }
}

// Reads the arrangement rows; each one whose song the set holds gets its song, is noted
// in read and handed to keep. Rows of other songs are dropped.
template <typename F>
void ReadArrangements(const char* select, const ClsSqlCondition& where, const ClsString& order,
                      const ClsStructuredSongSet& songs, ClsMap<int64_t, ClsPointer<ClsArrangement>>& read, F&& keep)
{
    ForEachRow(select, where, order, [&](ClsRecordset& row) {
        ClsPointer<ClsArrangement> arrangement = ClsPointer<ClsArrangement>::Make();
        arrangement->ReadRow(row);
        ClsPointer<ClsStructuredSong> songObject = songs.ObjectById(arrangement->idSong);
        if (!songObject)
            return true;
        arrangement->song = songObject;
        read.Set(arrangement->id, arrangement);
        keep(arrangement);
        return true;
    });
}

ClsString LowerCopy(const ClsString& text)
{
    // Only ASCII A to Z are lowered, and other bytes, UTF-8 included, stay as they are.
    // CompareNoCase therefore orders by byte value, so "apple" comes before "Banana".
    std::string copy = text.Text();
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ClsString(copy.c_str());
}

int CompareNoCase(const ClsString& a, const ClsString& b)
{
    return std::strcmp(LowerCopy(a).Text(), LowerCopy(b).Text());
}

} // namespace

ClsObjectCache<ClsArrangement>& ArrangementCache()
{
    // A function-local static, built on first use with kArrangementCacheLifetime and shared by
    // every load and save in this file.
    static ClsObjectCache<ClsArrangement> cache(kArrangementCacheLifetime);
    return cache;
}

ClsArrangement& ClsArrangement::CopyFrom(const ClsArrangement& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    idSong = other.idSong;
    idUser = other.idUser;
    hasUser = other.hasUser;
    name = other.name;
    background = other.background;
    colourFrom = other.colourFrom;
    colourTo = other.colourTo;
    capoPosition = other.capoPosition;
    pitchChange = other.pitchChange;
    tempoChange = other.tempoChange;
    playFullTrack = other.playFullTrack;
    playAcoustic = other.playAcoustic;
    vocalLevel = other.vocalLevel;
    song = other.song;
    sections = other.sections;
    unusedSections = other.unusedSections;
    // Cleared rather than copied, so the next PageTexts call builds the texts from the copied
    // sections.
    pageTexts.Clear();
    return *this;
}

bool ClsArrangement::Differs(const ClsArrangement& other) const
{
    // hasUser, song and unusedSections are not compared; the section lists are compared by
    // ArrangementSectionsDiffer.
    return id != other.id || idSong != other.idSong || idUser != other.idUser || name.Differs(other.name)
           || background.Differs(other.background) || colourFrom != other.colourFrom || colourTo != other.colourTo
           || capoPosition != other.capoPosition || pitchChange != other.pitchChange
           || tempoChange != other.tempoChange || playFullTrack != other.playFullTrack
           || playAcoustic != other.playAcoustic || vocalLevel != other.vocalLevel
           || ArrangementSectionsDiffer(sections, other.sections);
}

bool ClsArrangement::Insert()
{
    // Kept across calls and handed to AllocateId on every insert.
    static ClsPointer<int64_t> counter;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!BeginSongTransaction())
        return false;
    bool ok = true;
    // A user-owned arrangement with idUser 0 binds 0 rather than NULL, so a Users row with id 0 is
    // made first when there is none.
    if (hasUser && idUser == 0)
        ok = database.Execute("INSERT INTO Users(id) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM Users WHERE id = 0)");
    // When a song is attached, its stored copy is loaded by id and handed this song through
    // SaveIfChanged. A song with no stored row is not inserted here.
    if (ok && song) {
        ClsStructuredSongSet stored;
        ClsString where;
        where.Format("id = %lld", static_cast<long long>(song->id));
        ok = stored.Load(where);
        if (ok) {
            if (ClsPointer<ClsStructuredSong> copy = stored.ObjectById(song->id)) {
                // A song marked downloaded on either side stays marked, and the stored
                // downloadedVersion is kept.
                song->downloaded = song->downloaded || copy->downloaded;
                song->downloadedVersion = copy->downloadedVersion;
                ok = copy->SaveIfChanged(*song);
            }
        }
    }
    ok = ok && database.AllocateId("Arrangements", id, counter);
    if (ok) {
        ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
        ok = insert.Prepare("INSERT INTO Arrangements(id, idSong, idUser, name, background, colourFrom, colourTo, "
                            "capoPosition, pitchChange, tempoChange, playFullTrack, playAcoustic, vocalLevel) "
                            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
             && insert.BindId(0, id, true) && BindColumns(insert, 1, *this) && insert.Execute();
    }
    // Sections are inserted after the row, so they carry the new id. The loop stops at the first
    // failure.
    for (const ClsPointer<ClsArrangementSection>& entry : sections) {
        if (!ok)
            break;
        entry->idArrangement = id;
        ok = entry->Insert();
    }
    // The cache is touched only once the transaction has ended without error.
    if (!EndSongTransaction(ok))
        return false;
    PutCopy(*this);
    return true;
}

bool ClsArrangement::Update()
{
    if (!BeginSongTransaction())
        return false;
    // An arrangement that was never stored, with id 0, fails without writing anything.
    if (id == 0 || !RunUpdate(*this, id))
        return EndSongTransaction(false);
    ClsArrangementSectionList stored;
    ClsString where;
    where.Format("idArrangement = %lld", static_cast<long long>(id));
    stored.Load(where, "sequence");
    ClsPageList pages;
    where.Format("idArrangementSection IN (SELECT id FROM ArrangementSections WHERE idArrangement = %lld)",
                 static_cast<long long>(id));
    pages.Load(where, "idArrangementSection, offset");
    // Each stored page is attached to its stored section, so the stored list carries its overrides
    // into the merge, as the edited list does.
    for (const ClsPointer<ClsPage>& page : pages) {
        for (const ClsPointer<ClsArrangementSection>& entry : stored) {
            if (entry->id == page->idArrangementSection) {
                entry->overriddenPages.Append(page);
                break;
            }
        }
    }
    // Unlike Insert, Update leaves the song untouched.
    ClaimSections(sections, id);
    if (!EndSongTransaction(stored.Merge(sections, kMergeAll)))
        return false;
    PutCopy(*this);
    return true;
}

bool ClsArrangement::SaveIfChanged(ClsArrangement& other)
{
    // Called on the stored arrangement with the edited one as other, and nothing is written when
    // the two do not differ. The row keeps this object's id and takes the edited values. The
    // edited sections are merged into this object's list, and the edited object is the one that
    // gets cached.
    if (!Differs(other))
        return true;
    if (!BeginSongTransaction())
        return false;
    ClaimSections(other.sections, id);
    if (!EndSongTransaction(RunUpdate(other, id) && sections.Merge(other.sections, kMergeAll)))
        return false;
    if (!hasUser)
        ArrangementCache().Put(id, ClsPointer<ClsArrangement>::Make(other));
    return true;
}

bool ClsArrangement::Remove()
{
    if (!BeginSongTransaction())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    const long long key = static_cast<long long>(id);
    ClsString sql;
    // Pages go first, then sections, then the row, so no row is left pointing at a deleted parent.
    sql.Format("DELETE FROM Pages WHERE idArrangementSection IN (SELECT id FROM ArrangementSections WHERE "
               "idArrangement = %lld)",
               key);
    bool ok = database.Execute(sql);
    sql.Format("DELETE FROM ArrangementSections WHERE idArrangement = %lld", key);
    ok = ok && database.Execute(sql);
    sql.Format("DELETE FROM Arrangements WHERE id = %lld", key);
    ok = ok && database.Execute(sql);
    if (!ok)
        return EndSongTransaction(false);
    // The in-memory links are dropped only after all three deletes succeed.
    song = ClsPointer<ClsStructuredSong>();
    sections.Clear();
    unusedSections.Clear();
    if (!EndSongTransaction(true))
        return false;
    if (!hasUser)
        ArrangementCache().Remove(id);
    return true;
}

bool ClsArrangement::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idSong").GetInt64(idSong);
    const ClsJson& user = json.Get("idUser");
    user.GetInt64(idUser);
    // hasUser follows whether idUser is null in the JSON, as a NULL column does in ReadRow.
    hasUser = !user.IsNull();
    json.Get("name").GetString(name);
    json.Get("background").GetString(background);
    json.Get("colourFrom").GetInt32(colourFrom);
    json.Get("colourTo").GetInt32(colourTo);
    json.Get("capoPosition").GetInt32(capoPosition);
    json.Get("pitchChange").GetInt32(pitchChange);
    json.Get("tempoChange").GetInt32(tempoChange);
    // Flags that are absent or null keep their current values. If both end up false, playAcoustic
    // is set, so at least one of the two is always on; {"playFullTrack": false, "playAcoustic":
    // false} reads as acoustic.
    if (!json.Get("playFullTrack").IsNull())
        json.Get("playFullTrack").GetBool(playFullTrack);
    if (!json.Get("playAcoustic").IsNull())
        json.Get("playAcoustic").GetBool(playAcoustic);
    if (!playFullTrack && !playAcoustic)
        playAcoustic = true;
    const ClsJson& level = json.Get("vocalLevel");
    // Anything but a number from 0 to 1 gives 1.0: 1.5, -0.2 and NaN all fail the test below.
    vocalLevel = 1.0;
    if (level.IsNumber()) {
        level.GetDouble(vocalLevel);
        if (!(vocalLevel >= 0 && vocalLevel <= 1))
            vocalLevel = 1.0;
    }
    const ClsJson& order = json.Get("sections");
    // An array or null rebuilds the whole list and swaps it in, with each entry pointing back at
    // this arrangement. Any other type leaves the current sections.
    if (order.IsArray() || order.IsNull()) {
        ClsArrangementSectionList read;
        for (uint64_t i = 0; i < order.Size(); ++i) {
            ClsPointer<ClsArrangementSection> entry = ClsPointer<ClsArrangementSection>::Make();
            entry->ReadJson(order.Element(i));
            entry->arrangement = this;
            read.Append(std::move(entry));
        }
        sections.Swap(read);
    }
    unusedSections.ReadJsonArray(json.Get("unusedSections"));
    const ClsJson& songJson = json.Get("song");
    // A song in the JSON is read into the attached song object, or into a new one when none is
    // attached.
    if (!songJson.IsNull()) {
        if (!song)
            song = ClsPointer<ClsStructuredSong>::Make();
        song->ReadJson(songJson);
    }
    // Cleared so that PageTexts rebuilds from what was just read.
    pageTexts.Clear();
    return true;
}

bool ClsArrangement::WriteJson(ClsJson& json) const
{
    // Neither the song nor the cached page texts are written, though ReadJson reads a song.
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idSong", ClsJson::FromId(idSong));
    SetJsonMember(json, "idUser", ClsJson::FromId(idUser));
    SetJsonMember(json, "name", ClsJson::FromString(name));
    SetJsonMember(json, "background", ClsJson::FromString(background));
    SetJsonMember(json, "colourFrom", ClsJson::FromInt32(colourFrom));
    SetJsonMember(json, "colourTo", ClsJson::FromInt32(colourTo));
    SetJsonMember(json, "capoPosition", ClsJson::FromInt32(capoPosition));
    SetJsonMember(json, "pitchChange", ClsJson::FromInt32(pitchChange));
    SetJsonMember(json, "tempoChange", ClsJson::FromInt32(tempoChange));
    SetJsonMember(json, "playFullTrack", ClsJson::FromBool(playFullTrack));
    SetJsonMember(json, "playAcoustic", ClsJson::FromBool(playAcoustic));
    SetJsonMember(json, "vocalLevel", ClsJson::FromDouble(vocalLevel));
    ClsJson order;
    sections.WriteJsonArray(order);
    SetJsonMember(json, "sections", order);
    ClsJson unused;
    unusedSections.WriteJsonArray(unused);
    SetJsonMember(json, "unusedSections", unused);
    return true;
}

void ClsArrangement::LinkSections()
{
    // Each song section gives its object to every entry naming it, and sections no entry names go
    // to unusedSections in song order. Entries naming no song section, like all entries when there
    // is no song, keep whatever section they had.
    unusedSections.Clear();
    if (!song)
        return;
    for (const ClsPointer<ClsSection>& section : song->sections) {
        bool used = false;
        for (const ClsPointer<ClsArrangementSection>& entry : sections) {
            if (entry->idSection == section->id) {
                entry->section = section;
                used = true;
            }
        }
        if (!used)
            unusedSections.Append(section);
    }
}

bool ClsArrangement::SaveWithChange()
{
    if (!BeginSongTransaction())
        return false;
    // Decided before Insert, which fills in id through AllocateId, so the change is logged as an
    // insert.
    const bool inserting = id == 0;
    bool ok = inserting ? Insert() : Update();
    if (ok) {
        ClsChange change;
        change.idTable = kChangeTableArrangements;
        change.idObject = id;
        change.idUser = idUser;
        change.change = inserting ? kChangeInserted : kChangeUpdated;
        ok = change.Record(*this);
    }
    return EndSongTransaction(ok);
}

ClsPointer<ClsState> ClsArrangement::Step(const ClsPointer<ClsState>& state, const ClsArrangementSection* entry)
{
    if (!state || !entry || !entry->section)
        return ClsPointer<ClsState>();
    // When there are several targets, the last one is taken. A missing state, entry, linked
    // section or transition gives an empty pointer.
    const ClsStateTargets* targets = state->TransitionFor(entry->section);
    if (!targets || targets->IsEmpty())
        return ClsPointer<ClsState>();
    return targets->Tail()->value;
}

bool ClsArrangement::FollowsTransitions(const ClsArrangementSectionList& list) const
{
    // True only when each entry steps on from the song's initial state and the walk ends in a
    // state with no transitions. An empty list passes only when the initial state itself has none.
    ClsPointer<ClsState> current = song ? song->InitialState() : ClsPointer<ClsState>();
    for (const ClsPointer<ClsArrangementSection>& entry : list) {
        if (!entry || !current)
            return false;
        current = Step(current, entry.Get());
        if (!current)
            return false;
    }
    return current && current->transitions.Count() == 0;
}

ClsString ClsArrangement::LyricsText() const
{
    ClsString result;
    ClsPointer<ClsState> current = song ? song->InitialState() : ClsPointer<ClsState>();
    for (const ClsPointer<ClsArrangementSection>& entry : sections) {
        ClsPointer<ClsState> next = Step(current, entry.Get());
        // A section that cannot be reached is logged and shown with the pages of the state reached
        // before it.
        if (next)
            current = next;
        else
            LogPrintf("Get lyrics failed: %s %s\n", song ? song->title.Text() : "",
                      current ? current->name.Text() : "");
        ClsString sectionText;
        bool overridden = false;
        if (current) {
            // Overridden pages for the current state replace that state's own pages.
            for (const ClsPointer<ClsPage>& page : entry->overriddenPages) {
                if (page->idState != current->id)
                    continue;
                overridden = true;
                AddPage(sectionText, page->lyrics);
            }
            if (!overridden) {
                for (const ClsPointer<ClsPage>& page : current->pages)
                    AddPage(sectionText, page->lyrics);
            }
        }
        while (sectionText.FindText("\n\n") >= 0)
            sectionText.ReplaceAll("\n\n", "\n");
        if (sectionText.IsEmpty() || sectionText.EqualsText("\n"))
            continue;
        // Each section with text adds its name in brackets, its lines and a blank line, for
        // example "(Verse 1)\nline one\nline two\n\n".
        result.Append("(");
        if (entry->section)
            result.Append(entry->section->name);
        result.Append(")\n");
        result.Append(sectionText);
        result.Append("\n");
    }
    return result;
}

ClsList<ClsString> ClsArrangement::PageTexts()
{
    // The raw page texts are built only while the cache is empty and kept until CopyFrom or
    // ReadJson clears it. Spelling is applied afresh to each returned copy.
    if (pageTexts.IsEmpty()) {
        for (const ClsPointer<ClsArrangementSection>& entry : sections) {
            if (!entry->section)
                continue;
            ClsMap<int64_t, ClsPointer<ClsState>> states;
            // Unlike LyricsText, this uses every state the section collects, in the map's order,
            // rather than the single state reached by following the transitions.
            entry->section->CollectStates(states);
            states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
                bool matched = false;
                for (const ClsPointer<ClsPage>& page : entry->overriddenPages) {
                    if (page->idState == state->id) {
                        matched = true;
                        pageTexts.Append(page->lyrics);
                    }
                }
                if (!matched) {
                    for (const ClsPointer<ClsPage>& page : state->pages)
                        pageTexts.Append(page->lyrics);
                }
            });
        }
    }
    ClsList<ClsString> texts;
    for (const ClsString& text : pageTexts)
        texts.Append(ApplyLyricSpelling(text));
    return texts;
}

bool ClsArrangement::ReadRow(ClsRecordset& row)
{
    // The column indices follow the thirteen-column SELECT lists in Load and LoadOrdered.
    row.GetInt64(0, id);
    row.GetInt64(1, idSong);
    // A NULL user marks a catalogue arrangement.
    hasUser = !row.IsNull(2);
    row.GetInt64(2, idUser, true);
    row.GetText(3, name);
    row.GetText(4, background);
    row.GetInt(5, colourFrom);
    row.GetInt(6, colourTo);
    row.GetInt(7, capoPosition);
    row.GetInt(8, pitchChange);
    row.GetInt(9, tempoChange);
    row.GetBool(10, playFullTrack);
    row.GetBool(11, playAcoustic);
    row.GetDouble(12, vocalLevel);
    return true;
}

bool ClsArrangement::UpgradeTable(int32_t from, int32_t to)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    bool ok = true;
    // Only the steps 5 to 6, 6 to 7 and 8 to 9 change anything; any other pair returns true with
    // nothing done.
    if (from == 5 && to == 6) {
        ok = database.Execute(
            "CREATE TABLE IF NOT EXISTS Arrangements (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,idUser INTEGER "
            "NULL,name TEXT NOT NULL,background TEXT NOT NULL,colourFrom INTEGER NOT NULL,colourTo INTEGER NOT "
            "NULL,capoPosition INTEGER NOT NULL,pitchChange INTEGER NOT NULL,tempoChange INTEGER NOT NULL,FOREIGN "
            "KEY(idSong) REFERENCES StructuredSongs(id),FOREIGN KEY(idUser) REFERENCES Users(id))");
    } else if (from == 6 && to == 7) {
        // The two columns are added inside one song transaction, and existing rows get 1 for both
        // flags.
        ok = BeginSongTransaction()
             && EndSongTransaction(database.Execute("ALTER TABLE Arrangements ADD playFullTrack INTEGER NOT NULL DEFAULT 1")
                    && database.Execute("ALTER TABLE Arrangements ADD playAcoustic INTEGER NOT NULL DEFAULT 1"));
    } else if (from == 8 && to == 9) {
        // Existing rows get the full vocal level, 1.0.
        ok = database.Execute("ALTER TABLE Arrangements ADD vocalLevel REAL NOT NULL DEFAULT 1.0");
    }
    if (!ok)
        LogPrintf("Failed to upgrade arrangements from %ld to %ld\n", static_cast<long>(from), static_cast<long>(to));
    return ok;
}

namespace {

bool ArrangementSnapshots(const ClsList<int64_t>& ids, ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>& objects)
{
    ClsArrangementSet set;
    // loadUser is set so the signed-in user's arrangements load too. An id that loads nothing adds
    // no entry to objects.
    set.loadUser = true;
    if (!set.LoadByIds(ids))
        return false;
    set.ForEach([&](const int64_t& key, const ClsPointer<ClsArrangement>& arrangement) {
        objects.Set(key, ClsPointer<ClsDataObjectBase>(arrangement));
    });
    return true;
}

} // namespace

void ClsArrangement::RegisterSnapshotSource()
{
    ClsChange::SetSnapshotSource(kChangeTableArrangements, ArrangementSnapshots);
}

// Loads.

bool ClsArrangementSet::Load(const ClsSqlCondition& where)
{
    ClsString clause;
    if (!UserClause(loadDefault, loadUser, clause))
        return false;
    // e joins the user clause with the caller's condition, and needed narrows it further to the
    // signed-in user's rows.
    ClsSqlCondition e(clause);
    e.And(where, true);
    if (needed) {
        ClsString user;
        user.Format("idUser = %lld", static_cast<long long>(SignedInUserId()));
        e.And(ClsSqlCondition(user));
    }

    // The songs of the matching arrangements load first, so each row can be tied to its song
    // object. Rows whose song did not load are dropped in both passes below.
    ClsStructuredSongSet songs(useCache);
    songs.all = true;
    songs.Load(Around("id IN (SELECT idSong FROM Arrangements WHERE ", e, ")"));

    ClsMap<int64_t, ClsPointer<ClsArrangement>> read; // the arrangements read in this load
    ClsSqlCondition rows = e;
    // With the cache, a light pass over ids and song ids takes cached arrangements out of the
    // cache, attaches the freshly loaded song, and leaves only the rest for the full read.
    if (useCache) {
        ClsList<int64_t> toRead;
        ForEachRow("SELECT id, idSong FROM Arrangements", e, ClsString(), [&](ClsRecordset& row) {
            int64_t arrangementId = 0;
            int64_t songId = 0;
            row.GetInt64(0, arrangementId);
            row.GetInt64(1, songId);
            ClsPointer<ClsStructuredSong> songObject = songs.ObjectById(songId);
            if (!songObject)
                return true;
            if (ClsPointer<ClsArrangement> cached = ArrangementCache().Take(arrangementId)) {
                cached->song = songObject;
                Add(cached);
            } else {
                toRead.Append(arrangementId);
            }
            return true;
        });
        // The full read and the children are limited to the ids not found in the cache, so cached
        // arrangements keep the sections they had.
        rows = ClsSqlCondition::IdIn(toRead);
    }

    ReadArrangements("SELECT id, idSong, idUser, name, background, colourFrom, colourTo, capoPosition, "
                     "pitchChange, tempoChange, playFullTrack, playAcoustic, vocalLevel FROM Arrangements",
                     rows, ClsString(), songs, read, [&](const ClsPointer<ClsArrangement>& arrangement) {
                         Add(arrangement);
                         if (!arrangement->hasUser)
                             ArrangementCache().Put(arrangement->id, arrangement);
                     });

    // Children are loaded only when some row was read. LinkSections then runs over every
    // arrangement in the set, cached ones included.
    if (read.Count() > 0)
        LoadChildren(rows, read);
    ForEach([](const int64_t&, const ClsPointer<ClsArrangement>& arrangement) { arrangement->LinkSections(); });
    return true;
}

bool ClsArrangementSet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)where;
    // If any parameter is named default or user, both flags start off and only those given as
    // "true" turn on; otherwise both stay on. For example, "user=true" alone loads just the user's
    // arrangements, while "default=false" alone turns both off, so Load returns false. needed is
    // only ever set, and useCache changes only for the values "true" and "false".
    bool named = false;
    for (const ClsParameter& parameter : parameters)
        named = named || parameter.name.EqualsText("default") || parameter.name.EqualsText("user");
    loadDefault = !named;
    loadUser = !named;
    for (const ClsParameter& parameter : parameters) {
        const bool isTrue = parameter.value.EqualsText("true");
        if (parameter.name.EqualsText("default") && isTrue)
            loadDefault = true;
        else if (parameter.name.EqualsText("user") && isTrue)
            loadUser = true;
        else if (parameter.name.EqualsText("needed") && isTrue)
            needed = true;
        else if (parameter.name.EqualsText("useCache") && (isTrue || parameter.value.EqualsText("false")))
            useCache = isTrue;
    }
    return true;
}

bool ClsArrangementSet::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    // The loop stops at the first parameter it does not filter on, such as default, user, needed
    // or useCache, so filters count only when they come before these. A value that AndDigits
    // rejects also ends the loop, but ApplyParameters still reads every parameter.
    for (const ClsParameter& parameter : parameters) {
        if (parameter.name.EqualsText("id")) {
            if (!where.AndDigits("id", "=", parameter.value))
                break;
        } else if (parameter.name.EqualsText("name")) {
            ClsSqlCondition like("name LIKE '%' || ? || '%'");
            like.AddText(parameter.value);
            where.And(like);
        } else if (parameter.name.EqualsText("isDefault")) {
            where.And(ClsSqlCondition("idUser IS NULL"));
        } else if (parameter.name.EqualsText("idUser")) {
            // idUser=0 asks for catalogue arrangements, which are stored with a NULL user.
            if (parameter.value.EqualsText("0"))
                where.And(ClsSqlCondition("idUser IS NULL"));
            else if (!where.AndDigits("idUser", "=", parameter.value))
                break;
        } else if (parameter.name.EqualsText("idSong")) {
            ClsList<int64_t> ids;
            ClsList<ClsString> parts;
            parameter.value.Split(",", parts);
            // A comma list such as "12,40" gives the ids 12 and 40; a part that is not a number
            // becomes 0.
            for (const ClsString& part : parts)
                ids.Append(std::strtoll(part.Text(), nullptr, 10));
            where.And(ClsSqlCondition::IdIn(ids, "idSong"));
        } else {
            break;
        }
    }
    ApplyParameters(parameters, where);
    return Load(where);
}

bool ClsArrangementList::LoadOrdered(const ClsSqlCondition& where, const ClsString& songWhere, const ClsString& order)
{
    ClsString clause;
    if (!UserClause(loadDefault, loadUser, clause))
        return false;
    ClsSqlCondition e(clause);
    e.And(where, true);

    // The arrangement cache is neither read nor filled on this path.
    ClsStructuredSongSet songs;
    songs.all = true;
    ClsSqlCondition songCondition = Around("id IN (SELECT idSong FROM Arrangements WHERE ", e, ")");
    if (songWhere.HasText())
        songCondition.And(ClsSqlCondition(songWhere));
    songs.Load(songCondition);

    // The join lets order and songWhere name song columns. songWhere is raw SQL text, added to
    // both the song condition and the row condition.
    ClsSqlCondition rows("Arrangements.idSong = StructuredSongs.id");
    rows.And(e);
    if (songWhere.HasText())
        rows.And(ClsSqlCondition(songWhere));
    ClsMap<int64_t, ClsPointer<ClsArrangement>> read;
    ReadArrangements("SELECT Arrangements.id, idSong, idUser, name, background, colourFrom, colourTo, "
                     "capoPosition, pitchChange, tempoChange, playFullTrack, playAcoustic, vocalLevel FROM "
                     "Arrangements, StructuredSongs",
                     rows, order, songs, read, [&](const ClsPointer<ClsArrangement>& arrangement) { Append(arrangement); });
    // Children are fetched by e without songWhere, and LoadChildren skips the entries of
    // arrangements the join left out.
    if (read.Count() > 0)
        LoadChildren(e, read);
    for (const ClsPointer<ClsArrangement>& arrangement : *this)
        arrangement->LinkSections();
    return true;
}

bool CompareLibraryArrangements(const ClsArrangement& a, const ClsArrangement& b)
{
    // Arrangements sort by song title, then arrangement name, both ignoring case, then by idSong
    // and then id. An arrangement without a song sorts as an empty title, ahead of every non-empty
    // one.
    const ClsString none;
    int order = CompareNoCase(a.song ? a.song->title : none, b.song ? b.song->title : none);
    if (order == 0)
        order = CompareNoCase(a.name, b.name);
    if (order != 0)
        return order < 0;
    if (a.idSong != b.idSong)
        return a.idSong < b.idSong;
    return a.id < b.id;
}

bool ClsArrangementList::LoadLibrary()
{
    Clear();
    // These flags stay on the list after the call and select catalogue rows only.
    loadDefault = true;
    loadUser = false;
    if (!LoadOrdered(ClsSqlCondition(), "catalogueStatus != 'hidden'", ClsString()))
        return false;
    ClsMap<int64_t, bool> noted;
    for (const ClsPointer<ClsArrangement>& arrangement : *this)
        noted.Set(arrangement->idSong, true);
    ClsStructuredSongSet songs;
    if (!songs.Load("catalogueStatus != 'hidden'"))
        return false;
    // Each visible song without a catalogue arrangement gets a placeholder holding just its idSong
    // and song, so every visible song appears at least once.
    songs.ForEach([&](const int64_t& songId, const ClsPointer<ClsStructuredSong>& songObject) {
        if (noted.Contains(songId))
            return;
        ClsPointer<ClsArrangement> placeholder = ClsPointer<ClsArrangement>::Make();
        placeholder->idSong = songId;
        placeholder->song = songObject;
        Append(placeholder);
    });
    std::vector<ClsPointer<ClsArrangement>> sorted;
    for (const ClsPointer<ClsArrangement>& arrangement : *this)
        sorted.push_back(arrangement);
    // The list is copied into a vector to be sorted, then refilled in that order.
    std::sort(sorted.begin(), sorted.end(), [](const ClsPointer<ClsArrangement>& a, const ClsPointer<ClsArrangement>& b) {
        return CompareLibraryArrangements(*a, *b);
    });
    Clear();
    for (ClsPointer<ClsArrangement>& arrangement : sorted)
        Append(std::move(arrangement));
    return true;
}
