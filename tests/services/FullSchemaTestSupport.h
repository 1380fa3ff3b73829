#pragma once
// A database with the program's whole schema (its own upgrade from version 0), and the
// objects the item-content and service-save tests share, all owned by user 5:
//   structured song 100 (version 3; sections Verse 10, Chorus 11, Bridge 12; state 1),
//   arrangement 300 of it over Verse and Chorus, background "User/bg.jpg";
//   slide 30 at the top level, background "User/x.jpg";
//   folder 20 holding slides 31 (three pages, a user media background) and 32 (empty);
//   imported song 40 ("abc.mp3") with lyric slide 41 of two pages.

#include "ServicesTestSupport.h"

#include "core/UpgradeDatabase.h"

#include "data/ClsPlay.h"
#include "data/ClsUser.h"
#include "data/SettingsStore.h"
#include "services/ClsItemContent.h"
#include "services/ClsService.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsArrangementSection.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "songs/ClsTransition.h"

#include <string>

inline constexpr int64_t kMainDisplayUser = 9; // signed in on the receiving device

inline const char* const kContentSongJson = R"json({
  "id": 100, "productID": "P100", "directory": "walk", "title": "Walk Song", "subtitle": "", "composer": "",
  "version": 3, "key": "C", "catalogueStatus": "available", "availabilityNote": "", "hasArtwork": true,
  "facts": [],
  "sections": [
    {"id": 10, "idSong": 100, "name": "Verse", "sequence": 1},
    {"id": 11, "idSong": 100, "name": "Chorus", "sequence": 2},
    {"id": 12, "idSong": 100, "name": "Bridge", "sequence": 3}],
  "states": [{"id": 1, "idSong": 100, "name": "A", "duration": 5, "levelAcoustic": 1, "regions": [], "pages": [
      {"id": 31, "idState": 1, "idArrangementSection": null, "lyrics": "Glory", "offset": 0}]}],
  "transitions": []
})json";

// The structured song of the library, as the server sends it.
inline bool StoreContentSong()
{
    ClsStructuredSong song;
    return song.ReadJson(ParseJson(kContentSongJson)) && song.Insert();
}

class FullSchemaTest : public testing::Test {
protected:
    void SetUp() override
    {
        OpenDatabase(folder.File("client.db"));
        SetCalendarTimeSource(TestCalendarClock);
        g_testNow = 1714557600; // 2024-05-01 10:00:00
        SetSignedInUserId(kUser);
        log.Clear();
    }
    void TearDown() override
    {
        ArrangementCache().Clear();
        StructuredSongCache().Clear();
        SetCalendarTimeSource(nullptr);
        SetSignedInUserId(0);
        ClsDatabase::CloseDefault();
    }

    static void OpenDatabase(const std::string& path)
    {
        ArrangementCache().Clear();
        StructuredSongCache().Clear();
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(path.c_str(), 30000));
        database.SetClientId(kClientId);
        ClsString error;
        ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
        ASSERT_TRUE(Sql("INSERT INTO Users(id, username, email, password, salt, name) VALUES (5, 'a', '', '', '', "
                        "''), (6, 'b', '', '', '', ''), (9, 'c', '', '', '', '')"));
        ASSERT_TRUE(StoreContentSong());
    }

    static void Tick(int seconds = 1) { g_testNow += seconds; }

    // A slide row with the given owner (0: none), folder (0: top level), text and paths.
    static bool InsertSlide(int64_t id, int64_t idUser, int64_t idFolder, int32_t sequence, const std::string& text,
                            const std::string& background, const std::string& font = "")
    {
        auto idOrNull = [](int64_t value) { return value ? std::to_string(value) : std::string("NULL"); };
        return Sql("INSERT INTO Slides(id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                   "background, colourFrom, colourTo) VALUES ("
                   + std::to_string(id) + ", " + idOrNull(idUser) + ", " + idOrNull(idFolder) + ", "
                   + std::to_string(sequence) + ", 'n" + std::to_string(id) + "', '" + text + "', '" + font
                   + "', 100, 0, '" + background + "', 0, 0)");
    }

    // The owned objects of the header comment.
    static void StoreUserContent()
    {
        ASSERT_TRUE(Sql("INSERT INTO Arrangements(id, idSong, idUser, name, background, colourFrom, colourTo, "
                        "capoPosition, pitchChange, tempoChange) VALUES (300, 100, 5, 'Mine', 'User/bg.jpg', 1, 2, 0, "
                        "2, 0)"));
        ASSERT_TRUE(Sql("INSERT INTO ArrangementSections(id, idArrangement, idSection, sequence, name, playVocals) "
                        "VALUES (301, 300, 10, 1, 'Verse', 1), (302, 300, 11, 2, 'Chorus', 0)"));
        ASSERT_TRUE(InsertSlide(30, kUser, 0, 0, "one", "User/x.jpg", "Serif"));
        ASSERT_TRUE(Sql("INSERT INTO SlideFolders(id, idUser, idParent, name, loop) VALUES (20, 5, NULL, 'f', 1)"));
        ASSERT_TRUE(InsertSlide(31, kUser, 20, 0, "a\n\nb\n\nc", "media/5/photo.jpg"));
        ASSERT_TRUE(InsertSlide(32, kUser, 20, 1, "", ""));
        ASSERT_TRUE(InsertSlide(41, kUser, 0, 0, "sing\n\nagain", "User/lyrics.jpg"));
        ASSERT_TRUE(Sql("INSERT INTO Songs(id, idUser, filename, title, subtitle, artists, ccli, duration, key, "
                        "pitchChange, capoPosition, bpm, tempoChange, idSlide) VALUES (40, 5, 'abc.mp3', 'Song', '', "
                        "'', 0, 200, 'C', 0, 0, 0, 0, 41)"));
    }

    TempFolder folder;
    LogCapture log{folder};
};
