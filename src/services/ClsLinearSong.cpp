/*
 * Stores songs, each a row of the Songs table tied to a lyric slide, and moves them between that
 * table, JSON and the change log. ReadRow reads columns in the order kSelectSongs selects them.
 * The set and list loaders read rows first, then attach lyric slides with a second query built
 * from the same condition. SaveWithChange and DeleteWithChange wrap the row writes, the slide
 * writes and a change-log entry in one transaction, and restore ids when it fails.
 * SongParameterConditions turns request parameters into bound conditions, and the set loader also
 * limits them to the signed-in user's songs.
 */
#include "services/ClsLinearSong.h"

#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

namespace {

// The column order here is the index order ReadRow uses: 0 is id and 14 is lyricTiming.
const char* const kSelectSongs = "SELECT id, idUser, filename, title, subtitle, artists, ccli, duration, key, "
                                 "pitchChange, capoPosition, bpm, tempoChange, idSlide, lyricTiming FROM Songs";

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// The server names some members differently from the columns; both forms are read, the
// server's first, so that no value is lost whichever form a document uses.
const ClsJson& EitherMember(const ClsJson& json, const char* serverKey, const char* columnKey)
{
    // WriteJson writes the server names, so documents it produces are read back through the first
    // branch.
    return json.HasMember(serverKey) ? json.Get(serverKey) : json.Get(columnKey);
}

// The LIKE pattern of a text parameter: a quoted value is the pattern without its
// quotes, a value with "%" is a pattern as it is, any other value a prefix.
ClsString LikePattern(const ClsString& value)
{
    const size_t length = value.Length();
    const char* text = value.Text();
    // Examples: 'Grace' in quotes gives Grace, matched exactly; "Am%ing" stays as it is; "Amaz"
    // becomes the prefix "Amaz%". A lone quote character is shorter than 2, so it also becomes a
    // prefix.
    if (length >= 2 && (text[0] == '"' || text[0] == '\'') && text[length - 1] == text[0])
        return value.Mid(1, length - 2);
    if (value.FindText("%") >= 0)
        return value;
    return ClsString::ConcatText(value, "%");
}

void AndCondition(ClsSqlCondition& where, const char* text, const ClsString& value)
{
    ClsSqlCondition condition(text);
    // The value is bound as a text parameter, not placed into the SQL text.
    condition.AddText(value);
    where.And(condition);
}

// The request parameters of song loads. The first name the table does not know ends
// the list; a value without its form refuses the request. Values are bound.
bool SongParameterConditions(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    for (const ClsParameter& parameter : parameters) {
        const ClsString& name = parameter.name;
        const ClsString& value = parameter.value;
        // The numeric columns go through AndDigits, and a value it refuses fails the whole
        // request.
        if (name.EqualsText("id") || name.EqualsText("ccli") || name.EqualsText("bpm")) {
            if (!where.AndDigits(name.Text(), "=", value))
                return false;
        } else if (name.EqualsText("title")) {
            AndCondition(where, "title LIKE ?", LikePattern(value));
        } else if (name.EqualsText("subtitle")) {
            AndCondition(where, "subtitle LIKE ?", LikePattern(value));
        } else if (name.EqualsText("artists")) {
            AndCondition(where, "artists LIKE ?", LikePattern(value));
        } else if (name.EqualsText("key")) {
            where.AndEqualText("key", value);
        } else if (name.EqualsText("lyrics")) {
            // The words live in the lyric slide.
            AndCondition(where, "idSlide IN (SELECT id FROM Slides WHERE content LIKE ?)", LikePattern(value));
        } else {
            // Parameters after an unknown name are ignored, known ones included: title=A, page=2,
            // artists=B filters by title only.
            break;
        }
    }
    return true;
}

// The lyric slides of the songs a condition selects, attached to their songs.
template <typename Songs>
bool AttachLyricSlides(const ClsSqlCondition& where, Songs&& forEachSong)
{
    ClsSqlCondition slideWhere;
    // With an empty condition every slide is loaded. Otherwise the song condition is wrapped in a
    // subquery, so only the slides of the selected songs are read.
    if (!where.IsEmpty()) {
        slideWhere = where;
        slideWhere.Enclose("id IN (SELECT idSlide FROM Songs WHERE ", ")");
    }
    ClsSlideSet slides(true);
    if (!slides.Load(slideWhere))
        return false;
    // forEachSong receives the attach step and calls it for each song. A song whose idSlide is not
    // among the loaded slides keeps the slide it had.
    forEachSong([&](ClsLinearSong& song) {
        if (ClsPointer<ClsSlide> found = slides.ObjectById(song.idSlide))
            song.slide = found;
    });
    return true;
}

} // namespace

ClsLinearSong::ClsLinearSong(const ClsLinearSong& other)
    : ClsDataObject<ClsLinearSong>(other), idUser(other.idUser), filename(other.filename), title(other.title),
      subtitle(other.subtitle), artists(other.artists), ccli(other.ccli), duration(other.duration),
      lyricTiming(other.lyricTiming), key(other.key), pitchChange(other.pitchChange),
      capoPosition(other.capoPosition), bpm(other.bpm), tempoChange(other.tempoChange), idSlide(other.idSlide)
{
    // The lyric slide is copied into a new object, so the copy and the original never share a
    // slide.
    if (other.slide)
        slide = ClsPointer<ClsSlide>::Make(*other.slide);
}

ClsLinearSong& ClsLinearSong::operator=(const ClsLinearSong& other)
{
    if (this == &other)
        return *this;
    ClsDataObject<ClsLinearSong>::operator=(other);
    idUser = other.idUser;
    filename = other.filename;
    title = other.title;
    subtitle = other.subtitle;
    artists = other.artists;
    ccli = other.ccli;
    duration = other.duration;
    lyricTiming = other.lyricTiming;
    key = other.key;
    pitchChange = other.pitchChange;
    capoPosition = other.capoPosition;
    bpm = other.bpm;
    tempoChange = other.tempoChange;
    idSlide = other.idSlide;
    // As in the copy constructor, the slide becomes a separate copy, or empty when other has none.
    slide = other.slide ? ClsPointer<ClsSlide>::Make(*other.slide) : ClsPointer<ClsSlide>();
    return *this;
}

bool ClsLinearSong::UpgradeSchema(int32_t from, int32_t to)
{
    // Only single-step upgrades do anything; a call that spans several versions changes nothing
    // and reports success.
    if (to != from + 1)
        return true;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    switch (from) {
    case 0:
        return database.Execute("CREATE TABLE Songs (id INTEGER PRIMARY KEY,idUser INTEGER NULL,filename TEXT NOT "
                                "NULL,title TEXT NOT NULL,subtitle TEXT NOT NULL,artists TEXT NOT NULL,ccli INTEGER "
                                "NOT NULL,duration DOUBLE NOT NULL,key TEXT NOT NULL,pitchChange INTEGER NOT "
                                "NULL,capoPosition INTEGER NOT NULL,bpm INTEGER NOT NULL,tempoChange INTEGER NOT "
                                "NULL,idSlide INTEGER NOT NULL,FOREIGN KEY(idUser) REFERENCES Users(id),FOREIGN "
                                "KEY(idSlide) REFERENCES Slides(id))");
    // The step from version 9 adds lyricTiming. Existing rows get the empty text, which ReadRow
    // reads as the empty timing.
    case 9:
        return database.Execute("ALTER TABLE Songs ADD lyricTiming TEXT NOT NULL DEFAULT ''");
    default:
        return true;
    }
}

void ClsLinearSong::RegisterSnapshotSource()
{
    ClsChange::SetSnapshotSource(kChangeTableSongs, LoadSnapshotObjects<ClsLinearSongSet>);
}

bool ClsLinearSong::CanAccess() const
{
    // An owned song is always open to its signed-in owner. Every other case, unowned songs
    // included, is decided by the base rule.
    if (idUser != 0 && idUser == SignedInUserId())
        return true;
    return ClsDataObject<ClsLinearSong>::CanAccess();
}

bool ClsLinearSong::Insert()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // The counter is static, so every Insert call shares it, and it is passed to AllocateId with
    // each new id.
    static ClsPointer<int64_t> counter;
    ClsString timing;
    ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
    // The lyric slide is saved first, so idSlide holds its id when column 13 is bound. Every step
    // in the chain must succeed; otherwise the transaction, slide included, is rolled back.
    const bool ok = (!slide || SaveLyricSlide()) && database.AllocateId("Songs", id, counter)
                    && insert.Prepare("INSERT INTO Songs (id, idUser, filename, title, subtitle, artists, ccli, "
                                      "duration, key, pitchChange, capoPosition, bpm, tempoChange, idSlide, "
                                      "lyricTiming) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    && insert.BindId(0, id, true) && insert.BindId(1, idUser, true) && insert.BindText(2, filename)
                    && insert.BindText(3, title) && insert.BindText(4, subtitle) && insert.BindText(5, artists)
                    && insert.BindInt(6, ccli) && insert.BindDouble(7, duration) && insert.BindText(8, key)
                    && insert.BindInt(9, pitchChange) && insert.BindInt(10, capoPosition) && insert.BindInt(11, bpm)
                    && insert.BindInt(12, tempoChange) && insert.BindId(13, idSlide)
                    && insert.BindText(14, lyricTiming.JsonText(timing)) && insert.Execute();
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsLinearSong::Update()
{
    // A song that was never stored (id 0) cannot be updated. idUser is not in the SET list, so an
    // update never changes the owner, and the lyric slide is not saved here.
    if (id == 0)
        return false;
    ClsString timing;
    ClsRecordset update = ClsRecordset::ForDefaultDatabase();
    return update.Prepare("UPDATE Songs SET filename = ?, title = ?, subtitle = ?, artists = ?, ccli = ?, duration "
                          "= ?, key = ?, pitchChange = ?, capoPosition = ?, bpm = ?, tempoChange = ?, idSlide = ?, "
                          "lyricTiming = ? WHERE id = ?")
           && update.BindText(0, filename) && update.BindText(1, title) && update.BindText(2, subtitle)
           && update.BindText(3, artists) && update.BindInt(4, ccli) && update.BindDouble(5, duration)
           && update.BindText(6, key) && update.BindInt(7, pitchChange) && update.BindInt(8, capoPosition)
           && update.BindInt(9, bpm) && update.BindInt(10, tempoChange) && update.BindId(11, idSlide)
           && update.BindText(12, lyricTiming.JsonText(timing)) && update.BindId(13, id) && update.Execute();
}

bool ClsLinearSong::Remove()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    const long long songId = static_cast<long long>(id);
    ClsString items, plays, row;
    // Service items that show the song are deleted, and plays keep their rows with the song
    // cleared, before the song row itself is removed.
    items.Format("DELETE FROM ServiceItems WHERE idSong = %lld", songId);
    plays.Format("UPDATE Plays SET idSong = NULL WHERE idSong = %lld", songId);
    row.Format("DELETE FROM Songs WHERE id = %lld", songId);
    bool ok = database.Execute(items) && database.Execute(plays) && database.Execute(row);
    // The song row is already gone at this point, so the NOT EXISTS test no longer sees this song.
    // Unowned songs never remove their slide.
    if (ok && idUser != 0 && idSlide != 0) {
        // The slide goes only when it is the owner's, no other song uses it and no
        // service shows it.
        ClsRecordset orphan = ClsRecordset::ForDefaultDatabase();
        ok = orphan.Prepare("DELETE FROM Slides WHERE id = ? AND idUser = ? AND NOT EXISTS(SELECT 1 FROM Songs WHERE "
                            "idSlide = Slides.id) AND NOT EXISTS(SELECT 1 FROM ServiceItems WHERE idSlide = "
                            "Slides.id)")
             && orphan.BindId(0, idSlide) && orphan.BindId(1, idUser) && orphan.Execute();
    }
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsLinearSong::SaveLyricSlide()
{
    // Refused when there is no slide, when idSlide already names a different slide, or when the
    // slide's owner is not the song's owner.
    if (!slide || (idSlide != 0 && idSlide != slide->id) || slide->idUser != idUser)
        return false;
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    if (!query.Prepare("SELECT idUser FROM Slides WHERE id = ?") || !query.BindId(0, slide->id))
        return false;
    const bool stored = query.Next();
    // Next returning false means either no row or a failed step, and the error code tells the two
    // apart.
    if (!stored && ClsDatabase::DefaultDatabase().ErrorCode() != 0)
        return false; // the step failed
    if (stored) {
        int64_t owner = 0;
        // A stored slide with a different owner is refused, so a song cannot take over another
        // user's slide.
        if (!query.GetInt64(0, owner, true) || owner != idUser)
            return false;
    }
    // The query is finalized before the slide writes to the same table.
    query.Finalize();
    // An existing slide row is updated, and a missing one is inserted. idSlide then takes the
    // slide's id.
    if (!(stored ? slide->Update() : slide->Insert()))
        return false;
    idSlide = slide->id;
    return true;
}

bool ClsLinearSong::RecordChange(bool isNew)
{
    // Unowned songs are never logged.
    if (idUser == 0)
        return true;
    // The newest entry of the whole log, when it is not uploaded yet.
    ClsChangeList newest;
    if (!newest.Load("id = (SELECT id FROM Changes WHERE discarded = 0 ORDER BY datetime DESC, id DESC LIMIT 1) "
                     "AND uploaded IS NULL",
                     ClsString()))
        return false;
    ClsChange change;
    const ClsPointer<ClsChange> entry = newest.IsEmpty() ? ClsPointer<ClsChange>() : newest.Head()->value;
    // If the newest pending entry is already an insert or update of this song, the new entry
    // starts as a copy of it. A song inserted and then edited before upload thus keeps the kind
    // inserted; otherwise isNew decides the kind.
    if (entry && entry->idTable == kChangeTableSongs && entry->idObject == id && entry->change != kChangeDeleted)
        change.CopyFrom(*entry);
    else
        change.change = isNew ? kChangeInserted : kChangeUpdated;
    change.idTable = kChangeTableSongs;
    change.idObject = id;
    change.idUser = idUser;
    return change.Record(*this);
}

bool ClsLinearSong::SaveInTransaction()
{
    const bool isNew = id == 0;
    // A new song is inserted, with its slide saved when it has one. An existing song must have a
    // lyric slide, because SaveLyricSlide refuses a song without one.
    if (isNew ? !Insert() : !(SaveLyricSlide() && Update()))
        return false;
    return RecordChange(isNew);
}

void ClsLinearSong::RestoreIds(int64_t songId, int64_t slideReference, int64_t slideId)
{
    // Puts back the ids from before a failed save. A new song that got id 57 during Insert returns
    // to id 0, so a retry inserts it again.
    id = songId;
    idSlide = slideReference;
    if (slide)
        slide->id = slideId;
}

bool ClsLinearSong::SaveWithChange()
{
    // Only unowned songs and songs owned by the signed-in user can be saved.
    if (idUser != 0 && idUser != SignedInUserId())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // The ids are taken before saving because Insert and SaveLyricSlide overwrite them, and a
    // rollback does not undo the values in memory.
    const int64_t songId = id;
    const int64_t slideReference = idSlide;
    const int64_t slideId = slide ? slide->id : 0;
    if (!SaveInTransaction()) {
        database.RollbackTransaction();
        RestoreIds(songId, slideReference, slideId);
        return false;
    }
    // A failed commit also restores the ids.
    if (!database.CommitTransaction()) {
        RestoreIds(songId, slideReference, slideId);
        return false;
    }
    return true;
}

bool ClsLinearSong::EnsureChangeRecorded()
{
    if (idUser == 0)
        return true;
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    // Looks for any log entry of this song made by its owner.
    if (!query.Prepare("SELECT id FROM Changes WHERE idTable = ? AND idObject = ? AND idUser = ? LIMIT 1")
        || !query.BindInt(0, kChangeTableSongs) || !query.BindId(1, id) || !query.BindId(2, idUser))
        return false;
    if (query.Next())
        return true;
    if (ClsDatabase::DefaultDatabase().ErrorCode() != 0)
        return false; // the step failed
    // When none is found, the song is first saved with a change, so the deletion below follows an
    // entry for the same object.
    return SaveWithChange();
}

bool ClsLinearSong::DeleteWithChange()
{
    if (idUser != 0 && idUser != SignedInUserId())
        return false;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // The delete runs only after a change entry is ensured. The deletion is then recorded from the
    // object in memory, which still holds its fields after the row is gone.
    bool ok = EnsureChangeRecorded() && Remove();
    if (ok) {
        ClsChange change;
        change.idTable = kChangeTableSongs;
        change.idObject = id;
        change.idUser = idUser;
        change.change = kChangeDeleted;
        ok = change.Record(*this);
    }
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsLinearSong::ReadJson(const ClsJson& json)
{
    json.Get("id").GetInt64(id);
    json.Get("idUser").GetInt64(idUser);
    json.Get("idSlide").GetInt64(idSlide);
    json.Get("filename").GetString(filename);
    json.Get("title").GetString(title);
    json.Get("subtitle").GetString(subtitle);
    json.Get("artists").GetString(artists);
    json.Get("key").GetString(key);
    json.Get("ccli").GetInt32(ccli);
    EitherMember(json, "pitch_change", "pitchChange").GetInt32(pitchChange);
    EitherMember(json, "capo_position", "capoPosition").GetInt32(capoPosition);
    json.Get("bpm").GetInt32(bpm);
    EitherMember(json, "tempo_change", "tempoChange").GetInt32(tempoChange);
    json.Get("duration").GetDouble(duration);
    lyricTiming.ReadJson(json.Get("lyricTiming"));

    // The slide is cleared first, so a document without "slide" leaves the song with no slide.
    slide.Reset();
    const ClsJson& slideJson = json.Get("slide");
    if (slideJson.IsNull())
        return true;
    ClsPointer<ClsSlide> read = ClsPointer<ClsSlide>::Make();
    // A carried slide must match the song's idSlide and owner; on a mismatch the read fails and
    // slide stays empty.
    if (!read->ReadJson(slideJson) || read->id != idSlide || read->idUser != idUser)
        return false;
    // A lyric slide always reads with wrapText 0 and lyricSlide set, whatever the document says.
    read->wrapText = 0;
    read->lyricSlide = true;
    slide = read;
    return true;
}

bool ClsLinearSong::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    SetMember(json, "id", ClsJson::FromId(id));
    SetMember(json, "idUser", ClsJson::FromId(idUser));
    SetMember(json, "filename", ClsJson::FromString(filename));
    SetMember(json, "title", ClsJson::FromString(title));
    SetMember(json, "subtitle", ClsJson::FromString(subtitle));
    SetMember(json, "artists", ClsJson::FromString(artists));
    SetMember(json, "ccli", ClsJson::FromInt32(ccli));
    SetMember(json, "duration", ClsJson::FromDouble(duration));
    SetMember(json, "key", ClsJson::FromString(key));
    // These three members are written under the server names, which ReadJson tries first.
    SetMember(json, "pitch_change", ClsJson::FromInt32(pitchChange));
    SetMember(json, "capo_position", ClsJson::FromInt32(capoPosition));
    SetMember(json, "bpm", ClsJson::FromInt32(bpm));
    SetMember(json, "tempo_change", ClsJson::FromInt32(tempoChange));
    SetMember(json, "idSlide", ClsJson::FromId(idSlide));
    ClsJson timing;
    lyricTiming.WriteJson(timing);
    json.SetMember("lyricTiming", timing);
    if (!slide)
        return true;
    ClsJson slideJson;
    const bool ok = slide->WriteJson(slideJson);
    // The slide member is set even when the slide's writer fails, and the false result is
    // returned.
    json.SetMember("slide", slideJson);
    return ok;
}

bool ClsLinearSong::SaveIfChanged(ClsLinearSong& other)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // A copy is saved rather than other, so other keeps its idSlide even when its slide is newly
    // inserted. This song is not touched.
    ClsLinearSong copy(other);
    if ((copy.slide && !copy.SaveLyricSlide()) || !copy.Update()) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

bool ClsLinearSong::ReadRow(ClsRecordset& row)
{
    row.GetInt64(0, id);
    row.GetInt64(1, idUser, true);
    row.GetText(2, filename);
    row.GetText(3, title);
    row.GetText(4, subtitle);
    row.GetText(5, artists);
    row.GetInt(6, ccli);
    row.GetDouble(7, duration);
    row.GetText(8, key);
    row.GetInt(9, pitchChange);
    row.GetInt(10, capoPosition);
    row.GetInt(11, bpm);
    row.GetInt(12, tempoChange);
    row.GetInt64(13, idSlide, true);
    // An empty or unreadable timing reads as the empty timing.
    ClsString stored, error;
    ClsJson timing;
    row.GetText(14, stored);
    ClsJsonParser parser;
    if (!parser.ParseFrom(stored, timing, error))
        timing.SetNull();
    lyricTiming.ReadJson(timing);
    return true;
}

bool ClsLinearSongSet::Load(const ClsSqlCondition& where)
{
    Map songs;
    // Rows go into a local map keyed by id. The set itself is swapped only after both rows and
    // slides load, so a failure leaves it as it was.
    const bool read = ForEachRow(kSelectSongs, where, ClsString(), [&](ClsRecordset& row) {
        ClsPointer<ClsLinearSong> song = ClsPointer<ClsLinearSong>::Make();
        song->ReadRow(row);
        return songs.Set(song->id, std::move(song));
    });
    if (!read)
        return false;
    // Here a failure to load the slides fails the whole load, unlike in ClsLinearSongList::Load.
    const bool attached = AttachLyricSlides(where, [&](auto&& attach) {
        songs.ForEach([&](const int64_t&, const ClsPointer<ClsLinearSong>& song) { attach(*song); });
    });
    if (!attached)
        return false;
    Map::Swap(songs);
    SetErrorText(ClsString());
    return true;
}

bool ClsLinearSongSet::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    // An unusable parameter and a missing signed-in user both get "Bad Request".
    if (!SongParameterConditions(parameters, where) || !ApplyParameters(parameters, where)) {
        SetErrorText("Bad Request");
        return false;
    }
    return Load(where);
}

bool ClsLinearSongSet::ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
{
    (void)parameters;
    const long long user = static_cast<long long>(SignedInUserId());
    // With no signed-in user (id 0), nothing is loaded.
    if (user == 0)
        return false;
    // The user's own songs and the unowned songs used in the user's services.
    ClsString owner;
    owner.Format("(idUser = %lld OR (idUser IS NULL AND id IN (SELECT idSong FROM ServiceItems WHERE idService IN "
                 "(SELECT id FROM Services WHERE idUser = %lld))))",
                 user, user);
    ClsSqlCondition restricted;
    // Example for user 7: title=Grace becomes the title condition AND (songs of user 7, or unowned
    // songs in an item of any service of user 7).
    restricted.And(where, true);
    restricted.And(owner);
    where = restricted;
    return true;
}

bool ClsLinearSongList::Load(const ClsSqlCondition& where, const ClsString& order)
{
    ClsRowQuery query;
    if (!query.Start(kSelectSongs, where, order))
        return false;
    // The list is cleared before reading, so after a failed Finish it can hold the rows read so
    // far.
    List::Clear();
    while (query.Next()) {
        ClsPointer<ClsLinearSong> song = ClsPointer<ClsLinearSong>::Make();
        song->ReadRow(query.Row());
        List::Append(std::move(song));
    }
    if (!query.Finish())
        return false;
    // Songs whose slides cannot be loaded are still listed, without their words.
    AttachLyricSlides(where, [&](auto&& attach) {
        for (const ClsPointer<ClsLinearSong>& song : *this)
            attach(*song);
    });
    SetErrorText(ClsString());
    return true;
}

bool ClsLinearSongList::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    // Unlike the set's version, this path adds no owner restriction, so the parameters alone
    // select the songs.
    if (!SongParameterConditions(parameters, where)) {
        SetErrorText("Bad Request");
        return false;
    }
    return Load(where, ClsString());
}
