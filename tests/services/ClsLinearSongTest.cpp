/*
 * Tests the song service object (ClsLinearSong) with its lyric slide, timing and change rows,
 * against the slide test database from SlideDatabaseTest. NewSong builds an owned song whose slide
 * and timing page are filled in, so each test starts from a complete object. The tests then check
 * several paths: JSON reading and writing, copying, saving and deleting with change rows, rollback
 * when a trigger aborts a write, and loading sets and lists by condition or by request parameters.
 * ChangeRows and QueryRows turn table contents into short strings that each test compares against
 * an expected text.
 */
#include "services/ClsLinearSong.h"

#include "ServicesTestSupport.h"

#include <string>
#include <vector>

namespace {

class LinearSongTest : public SlideDatabaseTest {
protected:
    // A new song with its new lyric slide, both owned by idUser.
    static ClsPointer<ClsLinearSong> NewSong(const char* title, int64_t idUser = kUser)
    {
        // The song gets a fresh slide object with id 0, so the first save has to store the slide
        // before the song can name it in idSlide.
        ClsPointer<ClsLinearSong> song = ClsPointer<ClsLinearSong>::Make();
        song->idUser = idUser;
        song->title = title;
        song->filename = "media-imports/song.mp3";
        song->duration = 180;
        song->key = "G";
        song->bpm = 72;
        song->slide = ClsPointer<ClsSlide>::Make();
        song->slide->idUser = idUser;
        song->slide->SetContent("Verse one\n\nChorus");
        // PageAtGrow(0) makes the first timing page, so every song from here has a timing count of
        // 1 with time 12 and confirmed set, which the copy and load tests check.
        ClsLyricTimingPage& page = song->lyricTiming.PageAtGrow(0);
        page.text = "Verse one";
        page.time = 12;
        page.confirmed = true;
        return song;
    }

    static std::string Id(int64_t id) { return std::to_string(id); }

    // The change rows in the order the sync engine sends them: "table object kind".
    static std::string ChangeRows()
    {
        // Local ids are shifted down by kFirstLocalId so expectations stay readable: a song stored
        // as kFirstLocalId shows as "9 0 1", and the next local object in another table shows as
        // 1.
        return QueryRows("SELECT idTable, CASE WHEN idObject >= " + Id(kFirstLocalId) + " THEN idObject - " +
                         Id(kFirstLocalId) + " ELSE idObject END, change FROM Changes ORDER BY datetime, id");
    }

    void AddServiceItem(int64_t id, int64_t idSong, int64_t idSlide)
    {
        // INSERT OR IGNORE lets several items reuse service 1, owned by user 5, without a
        // duplicate-key failure on the second call.
        Sql("INSERT OR IGNORE INTO Services (id, idUser, name) VALUES (1, 5, 'Sunday')");
        // A zero id is written as SQL NULL, so an item can name only a song or only a slide.
        ASSERT_TRUE(Sql("INSERT INTO ServiceItems (id, idService, sequence, idSong, idSlide) VALUES (" + Id(id) +
                        ", 1, 0, " + (idSong ? Id(idSong) : "NULL") + ", " + (idSlide ? Id(idSlide) : "NULL") + ")"));
    }
};

TEST_F(LinearSongTest, JsonRoundTripWithItsSlide)
{
    ClsJson json = ParseJson(R"({"id":30,"idUser":5,"filename":"a.mp3","title":"Grace","subtitle":"",
        "artists":"Band","ccli":1234,"duration":201.5,"key":"D","pitch_change":-2,"capo_position":3,"bpm":90,
        "tempo_change":5,"idSlide":31,"lyricTiming":{"version":1,"enabled":true,"end":-1,"lead":0,
        "pages":[{"text":"Verse","time":1.5,"hide":-1,"confirmed":true}]},
        "slide":{"id":31,"idUser":5,"text":"Verse","wrapText":true}})");
    ClsLinearSong song;
    // The snapshot uses the JSON names pitch_change, capo_position and tempo_change, and ReadJson
    // must map each one onto its field.
    ASSERT_TRUE(song.ReadJson(json));
    EXPECT_EQ(song.pitchChange, -2);
    EXPECT_EQ(song.capoPosition, 3);
    EXPECT_EQ(song.tempoChange, 5);
    EXPECT_EQ(song.bpm, 90);
    EXPECT_STREQ(song.key.Text(), "D");
    EXPECT_TRUE(song.lyricTiming.enabled);
    ASSERT_TRUE(song.slide);
    // Reading a nested slide marks it as a lyric slide and leaves wrapText at 0, even though the
    // snapshot set wrapText to true.
    EXPECT_TRUE(song.slide->lyricSlide);
    EXPECT_EQ(song.slide->wrapText, 0);

    ClsJson written;
    ASSERT_TRUE(song.WriteJson(written));
    for (const char* key : {"pitch_change", "capo_position", "tempo_change", "bpm", "key", "slide"})
        EXPECT_TRUE(written.HasMember(key)) << key;
    EXPECT_TRUE(written.Get("lyricTiming").IsObject());
    ClsLinearSong again;
    ASSERT_TRUE(again.ReadJson(written));
    ClsJson rewritten;
    again.WriteJson(rewritten);
    // Writing the re-read song must give exactly the first output, so no field is lost or altered
    // in a second round trip.
    EXPECT_TRUE(rewritten.Equals(written));

    // The column names read as well, so a snapshot in that form loses nothing.
    ClsLinearSong columns;
    ASSERT_TRUE(columns.ReadJson(ParseJson(R"({"id":3,"pitchChange":4,"capoPosition":2,"tempoChange":-10})")));
    EXPECT_EQ(columns.pitchChange, 4);
    EXPECT_EQ(columns.capoPosition, 2);
    EXPECT_EQ(columns.tempoChange, -10);
    // Without a slide member the song keeps no slide, and its timing keeps end at -1.
    EXPECT_FALSE(columns.slide);
    EXPECT_EQ(columns.lyricTiming.end, -1);
}

TEST_F(LinearSongTest, JsonWithAForeignSlideFails)
{
    // Three refusals: the slide id differs from idSlide; the slide has another owner; the song has
    // no owner while its slide does.
    const char* const refused[] = {
        R"({"id":1,"idUser":5,"idSlide":31,"slide":{"id":32,"idUser":5}})",
        R"({"id":1,"idUser":5,"idSlide":31,"slide":{"id":31,"idUser":6}})",
        R"({"id":1,"idSlide":31,"slide":{"id":31,"idUser":5}})",
    };
    for (const char* text : refused) {
        ClsLinearSong song;
        EXPECT_FALSE(song.ReadJson(ParseJson(text))) << text;
        // A refused read must not leave a half-taken slide in the song.
        EXPECT_FALSE(song.slide) << text;
    }
    ClsLinearSong song;
    // A null slide is accepted even though idSlide names one.
    EXPECT_TRUE(song.ReadJson(ParseJson(R"({"id":1,"idSlide":31,"slide":null})")));
}

TEST_F(LinearSongTest, CopiesHoldTheirOwnSlide)
{
    ClsPointer<ClsLinearSong> song = NewSong("Original");
    ClsLinearSong copy(*song);
    ASSERT_TRUE(copy.slide);
    // The copy must hold its own slide object, not share the pointer, so edits to the copy never
    // reach the original.
    EXPECT_NE(copy.slide.Get(), song->slide.Get());
    copy.slide->SetContent("Changed");
    EXPECT_STREQ(song->slide->content.Text(), "Verse one\n\nChorus");
    EXPECT_EQ(copy.lyricTiming.Count(), 1u);
    const ClsLinearSong& same = copy;
    // Self-assignment must keep the slide instead of dropping it while the copy is made.
    copy = same;
    EXPECT_TRUE(copy.slide);
}

TEST_F(LinearSongTest, SavingANewSongStoresTheSlideFirst)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ASSERT_TRUE(song->SaveWithChange());
    // The slide is stored first and gets the first local id of its table; the song then gets the
    // first id of its own table, so all three ids are equal.
    EXPECT_EQ(song->slide->id, kFirstLocalId);
    EXPECT_EQ(song->idSlide, kFirstLocalId);
    EXPECT_EQ(song->id, kFirstLocalId);
    // Only the song writes a change row here; the slide stored with it adds no row of its own.
    EXPECT_EQ(ChangeRows(), "9 0 1");

    ClsLinearSongSet set;
    ClsPointer<ClsLinearSong> loaded;
    ASSERT_TRUE(set.LoadById(song->id, loaded));
    EXPECT_STREQ(loaded->title.Text(), "Grace");
    ASSERT_TRUE(loaded->slide);
    EXPECT_TRUE(loaded->slide->lyricSlide);
    EXPECT_STREQ(loaded->slide->content.Text(), "Verse one\n\nChorus");
    EXPECT_EQ(loaded->lyricTiming.PageAt(0).time, 12);
    EXPECT_TRUE(loaded->lyricTiming.PageAt(0).confirmed);

    // The change row carries the song with its slide.
    ClsJson snapshot = ParseJson(QueryText("SELECT object FROM Changes").c_str());
    // The change row's object is the song snapshot with its slide nested under "slide", so the
    // slide's content travels with the song.
    EXPECT_STREQ(snapshot.Get("slide").Get("text").StringValue().Text(), "Verse one\n\nChorus");
    EXPECT_STREQ(snapshot.Get("title").StringValue().Text(), "Grace");
}

TEST_F(LinearSongTest, ChangeRowsOfSavesAndDeletion)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ASSERT_TRUE(song->SaveWithChange());
    Tick();
    // The newest row is still this song's and open: the second save merges into it.
    song->title = "Amazing Grace";
    // Because the row is still open, this save rewrites its object in place, and the expected text
    // stays a single row.
    ASSERT_TRUE(song->SaveWithChange());
    EXPECT_EQ(ChangeRows(), "9 0 1");
    EXPECT_NE(QueryText("SELECT object FROM Changes").find("Amazing Grace"), std::string::npos);

    // Another edit came in between: a new row of kind 0.
    Tick();
    ClsSlide notice;
    notice.idUser = kUser;
    notice.name = "Notice";
    // The slide saved in between becomes the newest row; as the second local id it appears as "6 1
    // 1".
    ASSERT_TRUE(notice.SaveWithChange());
    Tick();
    song->bpm = 80;
    ASSERT_TRUE(song->SaveWithChange());
    Tick();
    ASSERT_TRUE(song->DeleteWithChange());
    EXPECT_EQ(ChangeRows(), "9 0 1; 6 1 1; 9 0 0; 9 0 -1");
    // The deletion's row stores a null object.
    EXPECT_EQ(QueryText("SELECT object FROM Changes ORDER BY datetime DESC LIMIT 1"), "null");

    // Saved again after its deletion: a fresh row of kind 1.
    Tick();
    ClsPointer<ClsLinearSong> revived = NewSong("Revived");
    revived->id = song->id;
    revived->slide->id = 0;
    ASSERT_TRUE(revived->Insert());
    Tick();
    // After the deletion's row, the stored song gains one more row, shown last in the expected
    // text.
    ASSERT_TRUE(revived->RecordChange(false));
    EXPECT_EQ(ChangeRows(), "9 0 1; 6 1 1; 9 0 0; 9 0 -1; 9 0 0");
}

TEST_F(LinearSongTest, SongsWithoutOwnerLeaveNoChangeRows)
{
    ClsPointer<ClsLinearSong> song = NewSong("Shared", 0);
    // An unowned song is still written to Songs, but no change row is recorded for it.
    ASSERT_TRUE(song->SaveWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Songs"), "1");
    // With no owner there is nothing to record, and the call still reports success.
    EXPECT_TRUE(song->EnsureChangeRecorded());
    ASSERT_TRUE(song->DeleteWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "0");
    // An unowned song never takes a slide with it.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "1");
}

TEST_F(LinearSongTest, SongsOfAnotherUserAreNotSavedHere)
{
    ClsPointer<ClsLinearSong> song = NewSong("Theirs", kOtherUser);
    // Save, delete and ensure all refuse a song of another user, and the id stays 0 because
    // nothing was inserted.
    EXPECT_FALSE(song->SaveWithChange());
    EXPECT_FALSE(song->DeleteWithChange());
    EXPECT_FALSE(song->EnsureChangeRecorded());
    EXPECT_EQ(song->id, 0);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Songs") + QueryText("SELECT COUNT(*) FROM Slides"), "00");
}

TEST_F(LinearSongTest, FailedSaveTakesTheIdsBack)
{
    // A new song whose insert fails after its slide was stored.
    ASSERT_TRUE(Sql("CREATE TRIGGER NoSongs BEFORE INSERT ON Songs BEGIN SELECT RAISE(ABORT, 'no'); END"));
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    // The trigger aborts the song insert after the slide was stored, so the save must roll back
    // the slide row and reset every id it handed out.
    EXPECT_FALSE(song->SaveWithChange());
    EXPECT_EQ(song->id, 0);
    EXPECT_EQ(song->idSlide, 0);
    EXPECT_EQ(song->slide->id, 0);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "0");
    ASSERT_TRUE(Sql("DROP TRIGGER NoSongs"));

    // An existing song whose update fails.
    ASSERT_TRUE(song->SaveWithChange());
    const int64_t id = song->id;
    const int64_t idSlide = song->idSlide;
    ASSERT_TRUE(Sql("CREATE TRIGGER NoUpdates BEFORE UPDATE ON Songs BEGIN SELECT RAISE(ABORT, 'no'); END"));
    song->title = "Lost";
    song->slide->SetContent("Lost words");
    // The update fails after the slide's new content was written, so that content must be rolled
    // back with it.
    EXPECT_FALSE(song->SaveWithChange());
    EXPECT_EQ(song->id, id);
    EXPECT_EQ(song->idSlide, idSlide);
    EXPECT_EQ(song->slide->id, idSlide);
    EXPECT_EQ(QueryText("SELECT content FROM Slides"), "Verse one\n\nChorus");
    // The first failed insert still used up kFirstLocalId, so the stored song shows as offset 1,
    // and the failed update adds no row.
    EXPECT_EQ(ChangeRows(), "9 1 1");
}

TEST_F(LinearSongTest, EnsureChangeRecordedSavesOnlyWhenNoRowExists)
{
    ClsPointer<ClsLinearSong> song = NewSong("Synced");
    // Insert writes the song and slide without a change row.
    ASSERT_TRUE(song->Insert()); // as a sync would store it: no change row
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "0");
    ASSERT_TRUE(song->EnsureChangeRecorded());
    // With no row present, EnsureChangeRecorded writes one of kind 0.
    EXPECT_EQ(ChangeRows(), "9 0 0");
    Tick();
    // A row now exists, so the second call adds nothing, even at a later time.
    ASSERT_TRUE(song->EnsureChangeRecorded());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "1");
}

TEST_F(LinearSongTest, DeletingASongRemovesItsReferences)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ASSERT_TRUE(song->SaveWithChange());
    AddServiceItem(1, song->id, 0);
    ASSERT_TRUE(Sql("INSERT INTO Plays (id, idSong) VALUES (1, " + Id(song->id) + ")"));
    // Deleting removes the song's service items, sets Plays.idSong to NULL instead of removing the
    // play, and deletes the lyric slide.
    ASSERT_TRUE(song->DeleteWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Songs"), "0");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems"), "0");
    EXPECT_EQ(QueryRows("SELECT id, idSong FROM Plays"), "1 NULL");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "0");
}

TEST_F(LinearSongTest, ALyricSlideAServiceShowsStays)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ASSERT_TRUE(song->SaveWithChange());
    AddServiceItem(1, song->id, 0);
    AddServiceItem(2, 0, song->idSlide);
    ASSERT_TRUE(song->Remove());
    // Remove drops item 1, which named the song, but keeps item 2 and its slide, because a service
    // still shows that slide.
    EXPECT_EQ(QueryRows("SELECT id, idSong, idSlide - " + Id(song->idSlide) + " FROM ServiceItems"), "2 NULL 0");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "1");

    // Nor does a slide another song still uses go.
    ClsPointer<ClsLinearSong> first = NewSong("First");
    ASSERT_TRUE(first->SaveWithChange());
    ClsPointer<ClsLinearSong> second = NewSong("Second");
    // The second song copies the first's slide, with the same id, so both rows name one slide.
    second->slide = ClsPointer<ClsSlide>::Make(*first->slide);
    second->idSlide = first->idSlide;
    ASSERT_TRUE(second->SaveWithChange());
    ASSERT_TRUE(first->Remove());
    // The shared slide stays while the second song still names it.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides WHERE id = " + Id(first->idSlide)), "1");
}

TEST_F(LinearSongTest, LyricSlideMustBelongToTheSong)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ClsPointer<ClsSlide> theirs = ClsPointer<ClsSlide>::Make();
    theirs->idUser = kOtherUser;
    ASSERT_TRUE(theirs->Insert());

    // Four refusals follow: a slide id stored under another owner; an idSlide that differs from
    // the held slide; a slide owner that differs from the song's; no slide at all.
    song->slide->id = theirs->id; // names a stored slide of another owner
    EXPECT_FALSE(song->SaveLyricSlide());
    song->slide->id = 0;
    song->idSlide = 12345; // the song names another slide than it holds
    EXPECT_FALSE(song->SaveLyricSlide());
    song->idSlide = 0;
    song->slide->idUser = kOtherUser;
    EXPECT_FALSE(song->SaveLyricSlide());
    song->slide.Reset();
    EXPECT_FALSE(song->SaveLyricSlide());
}

TEST_F(LinearSongTest, IncomingVersionIsWrittenWithItsSlide)
{
    ClsPointer<ClsLinearSong> song = NewSong("Grace");
    ASSERT_TRUE(song->SaveWithChange());
    ClsLinearSong incoming(*song);
    incoming.title = "From the server";
    incoming.slide->SetContent("Server words");
    // SaveIfChanged writes the incoming song and its slide because both differ from the stored
    // version.
    ASSERT_TRUE(song->SaveIfChanged(incoming));
    EXPECT_EQ(QueryText("SELECT title FROM Songs"), "From the server");
    EXPECT_EQ(QueryText("SELECT content FROM Slides"), "Server words");

    // A merge inserts songs the set lacks.
    ClsLinearSongSet local;
    ASSERT_TRUE(local.Load(""));
    ClsPointer<ClsLinearSong> arriving = NewSong("Arriving");
    // The arriving ids lie outside what the local set holds, so the merge treats this song as new.
    arriving->id = (int64_t{8} << 32) + 1;
    arriving->slide->id = (int64_t{8} << 32) + 2;
    arriving->idSlide = arriving->slide->id;
    ClsLinearSongSet remote;
    remote.Add(ClsPointer<ClsLinearSong>::Make(*local.ObjectById(song->id)));
    remote.Add(arriving);
    ASSERT_TRUE(local.Merge(remote, kMergeInsert | kMergeUpdate));
    // The merge updates the existing song and inserts the arriving one with its slide: two rows in
    // each table.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Songs") + QueryText("SELECT COUNT(*) FROM Slides"), "22");
}

TEST_F(LinearSongTest, LoadsTakeOnlyTheirSongsLyricSlides)
{
    ClsPointer<ClsLinearSong> mine = NewSong("Mine");
    ASSERT_TRUE(mine->SaveWithChange());
    SetSignedInUserId(kOtherUser);
    ClsPointer<ClsLinearSong> theirs = NewSong("Theirs", kOtherUser);
    ASSERT_TRUE(theirs->SaveWithChange());
    SetSignedInUserId(kUser);
    // Song 2 refers to this ordinary slide through idSlide 1, and its lyricTiming is an empty
    // string.
    ASSERT_TRUE(Sql("INSERT INTO Slides (id, idUser, sequence, name, content, font, fontSize, lines, background, "
                    "colourFrom, colourTo) VALUES (1, 5, 0, 'Ordinary', '', '', 0, 0, '', 0, 0)"));
    ASSERT_TRUE(Sql("INSERT INTO Songs (id, idUser, filename, title, subtitle, artists, ccli, duration, key, "
                    "pitchChange, capoPosition, bpm, tempoChange, idSlide, lyricTiming) VALUES (2, 5, 'old.mp3', "
                    "'Old', '', '', 0, 0, '', 0, 0, 0, 0, 1, '')"));

    ClsSqlCondition owner("idUser = ?");
    owner.AddId(kUser);
    ClsLinearSongSet set;
    ASSERT_TRUE(set.Load(owner));
    // The owner condition gives the user's own song and song 2, leaving out the other user's song.
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(set.ObjectById(mine->id)->slide);
    EXPECT_FALSE(set.ObjectById(theirs->id));
    // A row with an empty timing has the empty timing.
    const ClsLinearSong& old = *set.ObjectById(2);
    // An empty lyricTiming text reads as a timing with no pages, end -1, lead 0 and not enabled.
    EXPECT_EQ(old.lyricTiming.Count(), 0u);
    EXPECT_EQ(old.lyricTiming.end, -1);
    EXPECT_EQ(old.lyricTiming.lead, 0);
    EXPECT_FALSE(old.lyricTiming.enabled);

    ClsLinearSongList list;
    // The list has no owner filter, so all three songs load; sorted by title descending, "Theirs"
    // comes before "Old" and "Mine".
    ASSERT_TRUE(list.Load("", "title DESC"));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_STREQ(list.Head()->value->title.Text(), "Theirs");
    for (const ClsPointer<ClsLinearSong>& song : list)
        EXPECT_TRUE(song->slide) << song->title.Text();
    EXPECT_FALSE(list.Load("noSuchColumn = 1", ""));
    // A failed load keeps the list's earlier contents.
    EXPECT_EQ(list.Count(), 3u);
}

TEST_F(LinearSongTest, RequestParameters)
{
    // The titles include a percent sign and an apostrophe, so matching must treat them as text.
    const char* const titles[] = {"Amazing Grace", "Grace Alone", "100% Yours", "It's Well"};
    for (const char* title : titles) {
        ClsPointer<ClsLinearSong> song = NewSong(title);
        ASSERT_TRUE(song->SaveWithChange());
    }
    ClsPointer<ClsLinearSong> theirs = NewSong("Grace Theirs", kOtherUser);
    SetSignedInUserId(kOtherUser);
    // The other user's song is saved while that user is signed in, so the save is allowed.
    ASSERT_TRUE(theirs->SaveWithChange());
    // An unowned song used in one of the user's services is the user's to see.
    ClsPointer<ClsLinearSong> shared = NewSong("Grace Shared", 0);
    ASSERT_TRUE(shared->SaveWithChange());
    SetSignedInUserId(kUser);
    // The unowned song becomes visible to kUser only through this item in the user's service.
    AddServiceItem(1, shared->id, 0);

    struct Case {
        std::vector<std::pair<const char*, const char*>> parameters;
        bool ok;
        uint64_t count;
    };
    // Five songs are visible: the four own songs plus the shared one. A plain title gives 2, the
    // titles that start with Grace, while %Grace% also matches Amazing Grace. Quoted or injected
    // text matches as a literal title. A non-numeric bpm fails the whole load.
    const Case cases[] = {
        {{{"title", "Grace"}}, true, 2},
        {{{"title", "\"Grace\""}}, true, 0},
        {{{"title", "'Grace Alone'"}}, true, 1},
        {{{"title", "%Grace%"}}, true, 3},
        {{{"title", "100%"}}, true, 1},
        {{{"title", "It's"}}, true, 1},
        {{{"title", "x' OR '1'='1"}}, true, 0},
        {{{"key", "G"}, {"bpm", "72"}}, true, 5},
        {{{"bpm", "72 OR 1"}}, false, 0},
        {{{"lyrics", "%Chorus%"}}, true, 5},
        {{{"title", "Amazing"}, {"unknown", "x"}, {"title", "nothing"}}, true, 1},
        {{}, true, 5},
    };
    for (const Case& c : cases) {
        ClsParameterList parameters;
        std::string text;
        for (const auto& [name, value] : c.parameters) {
            parameters.Append(ClsParameter{name, value});
            text += std::string(name) + "=" + value + " ";
        }
        ClsLinearSongSet set;
        // Each case runs on a fresh set, so counts do not add up across cases.
        EXPECT_EQ(set.LoadFromParameters(parameters), c.ok) << text;
        EXPECT_EQ(set.Count(), c.count) << text;
        // A refused parameter is reported as "Bad Request".
        if (!c.ok)
            EXPECT_STREQ(set.ErrorText().Text(), "Bad Request") << text;
    }

    // The list has no owner restriction; nobody signed in refuses the set.
    ClsParameterList grace;
    grace.Append(ClsParameter{"title", "%Grace%"});
    ClsLinearSongList list;
    ASSERT_TRUE(list.LoadFromParameters(grace));
    // The list matches all four titles containing Grace, the other user's song included.
    EXPECT_EQ(list.Count(), 4u);
    SetSignedInUserId(0);
    ClsLinearSongSet set;
    // With nobody signed in, the set refuses even a valid parameter.
    EXPECT_FALSE(set.LoadFromParameters(grace));
    EXPECT_STREQ(set.ErrorText().Text(), "Bad Request");
}

} // namespace
