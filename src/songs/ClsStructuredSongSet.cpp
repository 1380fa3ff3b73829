#include "songs/ClsStructuredSongSet.h"

#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/LogFile.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using SongMap = ClsMap<int64_t, ClsPointer<ClsStructuredSong>>;

// A song is visible when it is not hidden, when the user has an arrangement of it, or
// when one of the user's services uses an arrangement of it (anyone's).
const char* const kVisibility =
    "(catalogueStatus != 'hidden' OR id IN (SELECT idSong FROM Arrangements WHERE idUser = %lld OR id IN (SELECT "
    "idArrangement FROM ServiceItems WHERE idService IN (SELECT id FROM Services WHERE idUser = %lld))))";

// The smallest power of two of at least 8 buckets that holds count entries without growing.
uint64_t BucketsFor(uint64_t count)
{
    uint64_t buckets = 8;
    while (buckets < count)
        buckets *= 2;
    return buckets;
}

bool IsQuoted(const ClsString& value)
{
    const size_t length = value.Length();
    if (length < 2)
        return false;
    const char first = value.Text()[0];
    return (first == '"' || first == '\'') && value.Text()[length - 1] == first;
}

ClsString Unquoted(const ClsString& value)
{
    return value.Mid(1, value.Length() - 2);
}

// "column <op> ?" with one text value.
void AndTextValue(ClsSqlCondition& where, const char* column, const char* op, const ClsString& value)
{
    ClsString text;
    text.Format("%s %s ?", column, op);
    ClsSqlCondition condition(text);
    condition.AddText(value);
    where.And(condition);
}

bool AddFilter(ClsSqlCondition& where, const ClsParameter& parameter)
{
    const ClsString& name = parameter.name;
    const ClsString& value = parameter.value;
    if (name.EqualsText("id")) {
        // Read as an integer, as "%lld" reads it (0 when unreadable); bound as its digits
        // so that a negative value is never taken for a temporary id.
        long long id = strtoll(value.Text(), nullptr, 10);
        ClsSqlCondition condition("id = CAST(? AS INTEGER)");
        condition.AddText(ClsString::FromInt64(id));
        where.And(condition);
        return true;
    }
    for (const char* column : {"productID", "directory", "catalogueStatus"}) {
        if (name.EqualsText(column)) {
            AndTextValue(where, column, "=", IsQuoted(value) ? Unquoted(value) : value);
            return true;
        }
    }
    for (const char* column : {"title", "subtitle", "composer"}) {
        if (name.EqualsText(column)) {
            ClsString pattern;
            if (IsQuoted(value))
                pattern = Unquoted(value);
            else if (value.FindText("%") >= 0)
                pattern = value;
            else
                pattern = ClsString::ConcatText(value, "%");
            AndTextValue(where, column, "LIKE", pattern);
            return true;
        }
    }
    return false;
}

} // namespace

ClsSqlCondition ClsStructuredSongSet::VisibleCondition(const ClsSqlCondition& where) const
{
    const long long user = static_cast<long long>(SignedInUserId());
    ClsSqlCondition condition;
    if (!all && user != 1) {
        ClsString visibility;
        visibility.Format(kVisibility, user, user);
        condition = ClsSqlCondition(visibility);
        condition.And(where, true);
    } else {
        // Grouped when more follows, so that an OR in the caller's condition stays inside.
        condition.And(where, needed);
    }
    if (needed) {
        ClsString text;
        text.Format("id IN (SELECT idSong FROM Arrangements WHERE idUser = %lld)", user);
        condition.And(ClsSqlCondition(text));
    }
    return condition;
}

bool ClsStructuredSongSet::Load(const ClsSqlCondition& where)
{
    ClsSqlCondition condition = VisibleCondition(where);
    ClsObjectCache<ClsStructuredSong>& cache = StructuredSongCache();

    if (useCache) {
        ClsList<int64_t> toRead;
        bool listed = ForEachRow("SELECT id FROM StructuredSongs", condition, ClsString(), [&](ClsRecordset& row) {
            int64_t id = 0;
            row.GetInt64(0, id);
            if (ClsPointer<ClsStructuredSong> cached = cache.Take(id))
                Add(cached);
            else
                toRead.Append(id);
            return true;
        });
        if (!listed)
            return false;
        condition = ClsSqlCondition::IdIn(toRead);
    }

    // The songs.
    SongMap loaded;
    {
        ClsRowQuery query;
        if (!query.Start(kSelectStructuredSongs, condition, ClsString()))
            return false;
        while (query.Next()) {
            ClsPointer<ClsStructuredSong> song = ClsPointer<ClsStructuredSong>::Make();
            song->ReadRow(query.Row());
            Add(song);
            loaded.Set(song->id, std::move(song));
        }
        if (!query.Finish())
            return false;
    }
    if (loaded.IsEmpty())
        return true;

    ClsSqlCondition ofSongs;
    if (!condition.IsEmpty()) {
        ofSongs = condition;
        ofSongs.Enclose("idSong IN (SELECT id FROM StructuredSongs WHERE ", ")");
    }

    // Facts and sections arrive ordered by song: one look-up per change of song.
    bool ok = true;
    {
        ClsStructuredSong* song = nullptr;
        ok = ForEachRow(kSelectSongFacts, ofSongs, "idSong, sequence", [&](ClsRecordset& row) {
            ClsPointer<ClsSongFact> fact = ClsPointer<ClsSongFact>::Make();
            fact->ReadRow(row);
            if (!song || song->id != fact->idSong) {
                ClsPointer<ClsStructuredSong>* found = loaded.Find(fact->idSong);
                song = found ? found->Get() : nullptr;
            }
            if (!song) {
                LogPrintf("Error: Orphaned song fact %lld\n", static_cast<long long>(fact->id));
                return true;
            }
            fact->song = song;
            return song->facts.Append(std::move(fact));
        });
    }
    if (ok) {
        ClsStructuredSong* song = nullptr;
        ok = ForEachRow(kSelectSections, ofSongs, "idSong, sequence", [&](ClsRecordset& row) {
            ClsPointer<ClsSection> section = ClsPointer<ClsSection>::Make();
            section->ReadRow(row);
            if (!song || song->id != section->idSong) {
                ClsPointer<ClsStructuredSong>* found = loaded.Find(section->idSong);
                song = found ? found->Get() : nullptr;
            }
            if (!song) {
                LogPrintf("Error: Orphaned section %lld\n", static_cast<long long>(section->id));
                return true;
            }
            section->song = song;
            return song->sections.Append(std::move(section));
        });
    }

    ClsStateIndex readStates;
    if (ok) {
        ok = ClsStateSet::ReadStates(ofSongs, readStates);
        // In id order a song's states usually follow one another: each run of them is
        // entered into a map sized for it once, and the song's transitions, usually about
        // as many, get the same size.
        const std::vector<ClsPointer<ClsState>>& states = readStates.States();
        for (size_t first = 0; first < states.size();) {
            const int64_t idSong = states[first]->idSong;
            size_t end = first + 1;
            while (end < states.size() && states[end]->idSong == idSong)
                ++end;
            ClsPointer<ClsStructuredSong>* found = loaded.Find(idSong);
            ClsStructuredSong* song = found ? found->Get() : nullptr;
            if (song && song->states.IsEmpty()) {
                const uint64_t buckets = BucketsFor(end - first);
                song->states.Rehash(buckets);
                song->transitions.Rehash(buckets);
            }
            for (size_t i = first; i < end; ++i) {
                const ClsPointer<ClsState>& state = states[i];
                if (!song) {
                    LogPrintf("Error: Orphaned state %lld\n", static_cast<long long>(state->id));
                    continue;
                }
                state->song = song;
                song->states.Add(state);
            }
            first = end;
        }
    }

    if (ok) {
        ClsSqlCondition ofStates;
        if (!ofSongs.IsEmpty()) {
            ofStates = ofSongs;
            ofStates.Enclose("fromState IN (SELECT id FROM States WHERE ", ")");
        }
        // Transitions arrive in sequence order across all songs. They are linked state by
        // state (in the index's id order, sequence order kept within a state), which gives
        // the same lists and touches each state's memory once instead of at random.
        struct Link {
            const ClsPointer<ClsState>* from;
            const ClsPointer<ClsState>* target;
            ClsPointer<ClsTransition> transition;
        };
        std::vector<Link> links;
        bool linked = true;
        ok = ForEachRow(kSelectTransitions, ofStates, "sequence", [&](ClsRecordset& row) {
            ClsPointer<ClsTransition> transition = ClsPointer<ClsTransition>::Make();
            transition->ReadRow(row);
            const ClsPointer<ClsState>* from = readStates.Find(transition->fromState);
            const ClsPointer<ClsState>* target = readStates.Find(transition->state);
            if (!from || !target) {
                LogPrintf("Error loading songs");
                linked = false;
                return false;
            }
            links.push_back(Link{from, target, std::move(transition)});
            return true;
        });
        std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.from < b.from; });
        for (const Link& link : links) {
            // A state read with its song points to it; an orphaned state has none.
            if (ClsStructuredSong* song = (*link.from)->song)
                song->transitions.Add(link.transition);
            (*link.from)->transitions.FindOrInsert(link.transition->toSection)->Append(*link.target);
        }
        ok = ok && linked;
    }

    if (ok) {
        // The state that plays a section after another is entered through that section.
        for (const ClsPointer<ClsState>& state : readStates.States()) {
            state->transitions.ForEach([](const int64_t& sectionId, const ClsStateTargets& targets) {
                if (!targets.IsEmpty())
                    targets.Tail()->value->idSection = sectionId;
            });
        }
    }

    // States that belong to no loaded song would keep each other alive through their links.
    for (const ClsPointer<ClsState>& state : readStates.States()) {
        if (!state->song)
            state->transitions.Clear();
    }
    if (!ok)
        return false;

    loaded.ForEach([&](const int64_t& id, const ClsPointer<ClsStructuredSong>& song) { cache.Put(id, song); });
    return true;
}

bool ClsStructuredSongSet::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    for (const ClsParameter& parameter : parameters) {
        if (!AddFilter(where, parameter))
            break;
    }
    if (!ApplyParameters(parameters, where)) {
        SetErrorText("Bad Request");
        return false;
    }
    return Load(where);
}

bool ClsStructuredSongSet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)where;
    for (const ClsParameter& parameter : parameters) {
        if (parameter.name.EqualsText("all") && parameter.value.EqualsText("true"))
            all = true;
        else if (parameter.name.EqualsText("needed") && parameter.value.EqualsText("true"))
            needed = true;
        else if (parameter.name.EqualsText("useCache") && parameter.value.EqualsText("true"))
            useCache = true;
        else if (parameter.name.EqualsText("useCache") && parameter.value.EqualsText("false"))
            useCache = false;
    }
    return true;
}

bool ClsStructuredSongSet::MergeCatalogueReply(const ClsString& body)
{
    ClsStructuredSongSet reply;
    if (!reply.ReadJsonText(body))
        return false;
    ClsStructuredSongSet stored;
    stored.all = true;
    if (!stored.Load(ClsSqlCondition()))
        return false;
    stored.ForEach([&](const int64_t& id, const ClsPointer<ClsStructuredSong>& song) {
        if (reply.Contains(id))
            return;
        ClsPointer<ClsStructuredSong> hidden = ClsStructuredSong::CopyConstruct(*song);
        hidden->catalogueStatus = "hidden";
        hidden->availabilityNote.Clear();
        reply.Add(hidden);
    });
    return stored.Merge(reply, kMergeInsert | kMergeUpdate);
}
