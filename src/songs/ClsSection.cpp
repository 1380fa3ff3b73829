/*
 * Stores sections as rows of the Sections table and as JSON objects, through the shared song-row
 * helpers. It also walks the owning song's in-memory transition graph to find the states that play
 * a section. ForEachSectionTarget is that one walk: for each state of the song it takes the last
 * target of that state's list for the section. LyricsTextAt and CollectStates therefore see the
 * same targets in the same order. The walks need the song pointer set, and without it they see
 * nothing.
 */
#include "songs/ClsSection.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "data/ClsLyricSpelling.h"
#include "songs/SongJsonArrays.h"
#include "songs/SongTables.h"

namespace {

// idSong, name, sequence from index first on.
bool BindColumns(ClsRecordset& statement, int first, const ClsSection& section)
{
    // The indices follow the column order of both the INSERT and the UPDATE: idSong, name,
    // sequence. The && chain stops binding at the first failing bind.
    return statement.BindId(first, section.idSong) && statement.BindTextInPlace(first + 1, section.name)
           && statement.BindInt(first + 2, section.sequence);
}

// Calls fn(target) for the state that plays the section after each state of the song
// (the last target of each state's list for it), in the song's state order; fn may
// return false to stop.
template <typename F>
void ForEachSectionTarget(const ClsSection& section, F&& fn)
{
    if (!section.song)
        return;
    section.song->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
        const ClsList<ClsPointer<ClsState>>* targets = state->TargetsFor(section.id);
        // States with no transition into the section are skipped. Returning true keeps the walk
        // going, while fn's false is passed on to end it.
        if (!targets || targets->IsEmpty())
            return true;
        return fn(targets->Tail()->value);
    });
}

} // namespace

bool ClsSection::Insert()
{
    // One counter for this table, kept across calls and shared by every section inserted, handed
    // to InsertSongRow.
    static ClsPointer<int64_t> counter;
    return InsertSongRow("Sections", "INSERT INTO Sections(id, idSong, name, sequence) VALUES(?, ?, ?, ?)", id, counter,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsSection::Update()
{
    // The 3 and the UPDATE's column list change together with BindColumns.
    return UpdateSongRow("UPDATE Sections SET idSong = ?, name = ?, sequence = ? WHERE id = ?", id, 3,
                         [this](ClsRecordset& statement, int first) { return BindColumns(statement, first, *this); });
}

bool ClsSection::Remove()
{
    return ClsDatabase::DefaultDatabase().DeleteRow("Sections", id);
}

bool ClsSection::ReadJson(const ClsJson& json)
{
    // Each member is read on its own and the result is always true; nothing is validated here.
    json.Get("id").GetInt64(id);
    json.Get("idSong").GetInt64(idSong);
    json.Get("name").GetString(name);
    json.Get("sequence").GetInt32(sequence);
    return true;
}

bool ClsSection::WriteJson(ClsJson& json) const
{
    json.SetNull();
    SetJsonMember(json, "id", ClsJson::FromId(id));
    SetJsonMember(json, "idSong", ClsJson::FromId(idSong));
    SetJsonMember(json, "name", ClsJson::FromString(name));
    SetJsonMember(json, "sequence", ClsJson::FromInt32(sequence));
    return true;
}

bool ClsSection::SameColumns(const ClsSection& other) const
{
    return id == other.id && idSong == other.idSong && name.Equals(other.name) && sequence == other.sequence;
}

bool ClsSection::SaveIfChanged(ClsSection& other)
{
    if (SameColumns(other))
        return true;
    return SaveChanges(other);
}

bool ClsSection::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idSong);
    row.GetText(2, name);
    row.GetInt(3, sequence);
    return true;
}

ClsString ClsSection::LyricsText() const
{
    return LyricsTextAt(0);
}

ClsString ClsSection::LyricsTextAt(int32_t n) const
{
    ClsString text;
    int32_t index = 0;
    ForEachSectionTarget(*this, [&](const ClsPointer<ClsState>& target) {
        const ClsList<ClsPointer<ClsPage>>& pages = target->pages;
        if (pages.IsEmpty() || pages.Head()->value->lyrics.IsEmpty())
            return true;
        // Only targets with non-empty first-page lyrics are counted, and a target reached from two
        // states counts twice. Example: with n = 1 the first such target sees 0 < 1 and is passed
        // over, and the second sees 1 < 1 fail and supplies the text.
        if (index++ < n)
            return true;
        text = ApplyLyricSpelling(pages.Head()->value->lyrics);
        return false;
    });
    return text;
}

void ClsSection::CollectStates(ClsMap<int64_t, ClsPointer<ClsState>>& states) const
{
    // The first pass records its targets in walk order. The second pass then expands only these,
    // not entries that states already held. A target reached twice is expanded twice, to no
    // effect, since Set replaces.
    ClsList<ClsPointer<ClsState>> added;
    ForEachSectionTarget(*this, [&](const ClsPointer<ClsState>& target) {
        states.Set(target->id, target);
        added.Append(target);
        return true;
    });
    for (const ClsPointer<ClsState>& state : added) {
        state->transitions.ForEach([&](const int64_t&, const ClsList<ClsPointer<ClsState>>& targets) {
            if (targets.IsEmpty())
                return;
            // Starting at the tail's predecessor leaves the last target out. States added here are
            // not expanded further.
            for (auto* node = targets.Tail()->previous; node; node = node->previous)
                states.Set(node->value->id, node->value);
        });
    }
}

bool ClsSection::UpgradeTable(int32_t from, int32_t to)
{
    return CreateSongTableAtStep(from, to,
                                 "CREATE TABLE IF NOT EXISTS Sections (id INTEGER PRIMARY KEY,idSong INTEGER NOT "
                                 "NULL,name TEXT NOT NULL,sequence INTEGER NOT NULL,FOREIGN KEY(idSong) REFERENCES "
                                 "StructuredSongs(id))");
}

bool ClsSectionList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    return LoadAdding(kSelectSections, where, order);
}

bool ClsSectionList::ReadJsonArray(const ClsJson& value)
{
    return ReadJsonList<ClsSection>(*this, value);
}
