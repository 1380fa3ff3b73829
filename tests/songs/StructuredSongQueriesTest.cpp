/*
 * Checks the queries a structured song answers: which state counts as initial, which audio files
 * are reachable from it and whether they exist on disk, how path components are vetted, which
 * catalogue texts a status yields and what a search matches. Songs are built either from bare
 * state objects or from JSON read through SongFromJson. The audio cases share kAudioSong, whose
 * transition graph leaves two states unreachable. DownloadTest points the global content folder at
 * a temporary folder that holds only the reachable files, and restores it after each test.
 */
#include "foundation/ProgramGlobals.h"
#include "songs/ClsStructuredSong.h"
#include "songs/SongPaths.h"

#include "SongTestSupport.h"

#include <filesystem>
#include <fstream>

namespace {

std::string Files(const ClsStructuredSong& song)
{
    ClsList<ClsString> files;
    // The list starts non-empty, so the empty result expected for a song without states shows that
    // CollectAudioFiles replaces the list's contents rather than adding to them.
    files.Append("left over");
    song.CollectAudioFiles(files);
    std::string text;
    for (const ClsString& file : files)
        text += (text.empty() ? "" : " ") + std::string(file.Text());
    return text;
}

// A song holding only states with the given ids, with no sections, regions or transitions, which
// is enough for InitialState.
ClsPointer<ClsStructuredSong> SongWithStates(std::initializer_list<int64_t> ids)
{
    ClsPointer<ClsStructuredSong> song = ClsPointer<ClsStructuredSong>::Make();
    for (int64_t id : ids) {
        ClsPointer<ClsState> state = ClsPointer<ClsState>::Make();
        state->id = id;
        song->states.Add(state);
    }
    return song;
}

TEST(StructuredSongQueriesTest, TheInitialStateHasTheSmallestAbsoluteIdAndIsKept)
{
    // The choice goes by absolute id: in {-3, 2} the 2 wins because |2| < |-3|, and in {7, -4, 9,
    // 5} the -4 wins with |4|; a song without states gives an empty pointer.
    EXPECT_TRUE(ClsStructuredSong().InitialState().IsEmpty());
    EXPECT_EQ(SongWithStates({-3, 2})->InitialState()->id, 2);
    EXPECT_EQ(SongWithStates({7, -4, 9, 5})->InitialState()->id, -4);

    // Of two states with equal absolute ids, the one the walk meets first stays.
    ClsPointer<ClsStructuredSong> tie = SongWithStates({5, -5});
    // The states container may walk its entries in an order other than that of Add, so the test
    // reads that order instead of assuming 5 comes first.
    int64_t first = 0;
    tie->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
        if (first == 0)
            first = state->id;
    });
    EXPECT_EQ(tie->InitialState()->id, first);

    ClsPointer<ClsStructuredSong> song = SongWithStates({4, 6});
    ClsPointer<ClsState> initial = song->InitialState();
    // A state with id 1 taken from another song would win a fresh choice, so an unchanged result
    // shows the first choice is remembered.
    song->states.Add(SongWithStates({1})->InitialState());
    EXPECT_EQ(song->InitialState(), initial); // kept until the states are cleared
    // Clearing the states drops the remembered choice, so the re-added state is picked afresh.
    song->ClearStates();
    song->states.Add(initial);
    EXPECT_EQ(song->InitialState(), initial);
}

// A (1) goes on to B (2) through section 1 and to C (3) through section 2; B to F (6);
// C back to A; E (5) leads to D (4), but nothing leads to E.
const char* const kAudioSong = R"({
  "directory": "audio-song",
  "sections": [{"id": 1}, {"id": 2}],
  "states": [
    {"id": 1, "regions": [{"id": 10, "filename": "a.ogg"}]},
    {"id": 2, "regions": [{"id": 20, "filename": "b.ogg"}, {"id": 21, "filename": ""}]},
    {"id": 3, "regions": [{"id": 30, "filename": "c.ogg"}, {"id": 31, "filename": "a.ogg"}]},
    {"id": 4, "regions": [{"id": 40, "filename": "d.ogg"}]},
    {"id": 5, "regions": [{"id": 50, "filename": "e.ogg"}]},
    {"id": 6, "regions": [{"id": 60, "filename": "f.ogg"}]}],
  "transitions": [[1, 1, 1, 2, 1], [2, 1, 2, 3, 2], [3, 2, 1, 6, 3], [4, 3, 1, 1, 4], [5, 5, 1, 4, 5]]
})";

TEST(StructuredSongQueriesTest, AudioFilesAreCollectedBreadthFirstFromTheInitialState)
{
    EXPECT_EQ(Files(ClsStructuredSong()), "");
    ClsPointer<ClsStructuredSong> song = SongFromJson(ParseJson(kAudioSong));
    // Traced from state 1, the smallest id: it leads to 2 and 3, giving a.ogg, b.ogg and c.ogg,
    // while 2's empty name and 3's repeated a.ogg are dropped; 2 then reaches 6 for f.ogg, and 3's
    // edge back to 1 adds nothing. States 4 and 5 are never reached, so d.ogg and e.ogg are
    // absent.
    EXPECT_EQ(Files(*song), "a.ogg b.ogg c.ogg f.ogg");
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        // g_contentFolder is global, so its value is kept here and restored in TearDown; the
        // temporary folder vanishes with the fixture, and later tests must not resolve paths into
        // it.
        m_saved = g_contentFolder;
        // The trailing "/" gives the layout checked below: the content folder, then "audio/", the
        // song's directory and the file name.
        g_contentFolder = (folder.Path() + "/").c_str();
        song = SongFromJson(ParseJson(kAudioSong));
        std::filesystem::create_directories(folder.Path() + "/audio/audio-song");
        // d.ogg and e.ogg are left out, so the passing check below shows that files of unreachable
        // states are not required.
        for (const char* name : {"a.ogg", "b.ogg", "c.ogg", "f.ogg"})
            std::ofstream(folder.Path() + "/audio/audio-song/" + name) << "ogg";
    }
    void TearDown() override { g_contentFolder = m_saved; }

    TempFolder folder;
    ClsPointer<ClsStructuredSong> song;

private:
    ClsString m_saved;
};

TEST_F(DownloadTest, ASongIsDownloadedWhenEveryReachableFileIsThere)
{
    EXPECT_TRUE(song->IsDownloaded()); // d.ogg and e.ogg are not reachable
    // A song with no states has nothing to look for and counts as downloaded.
    EXPECT_TRUE(ClsStructuredSong().IsDownloaded());
    ClsString path;
    ASSERT_TRUE(song->AudioFilePath("a.ogg", path));
    EXPECT_EQ(std::string(path.Text()), folder.Path() + "/audio/audio-song/a.ogg");

    std::filesystem::remove(folder.Path() + "/audio/audio-song/f.ogg");
    EXPECT_FALSE(song->IsDownloaded());
    // A folder with the file's name does not count as the file.
    std::filesystem::create_directory(folder.Path() + "/audio/audio-song/f.ogg");
    EXPECT_FALSE(song->IsDownloaded()); // a folder in the file's place
    std::filesystem::remove(folder.Path() + "/audio/audio-song/f.ogg");
    std::ofstream(folder.Path() + "/audio/audio-song/f.ogg") << "ogg";
    ASSERT_TRUE(song->IsDownloaded());

    // Names that are not a single component never reach the file system.
    std::filesystem::create_directories(folder.Path() + "/audio/x");
    std::ofstream(folder.Path() + "/audio/x/a.ogg") << "ogg";
    // audio/x/a.ogg really exists, so "../audio/x" would find a file if the name were joined
    // unchecked; every directory here is refused, including an empty one and one with a leading
    // dot, and the out path is left empty.
    for (const char* directory : {"", "..", "../audio/x", "audio-song/../x", ".audio-song"}) {
        song->directory = directory;
        EXPECT_FALSE(song->IsDownloaded()) << directory;
        EXPECT_FALSE(song->AudioFilePath("a.ogg", path)) << directory;
        EXPECT_TRUE(path.IsEmpty());
    }
}

TEST(StructuredSongQueriesTest, PathComponentsMustBeSingleAndPlain)
{
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.ogg", true},       {"Verse 1 (full).ogg", true}, {"ünïcode-名前.ogg", true}, {"a..b.ogg", true},
        {"", false},           {".", false},                 {"..", false},              {".hidden", false},
        {"a/b", false},        {"/abs", false},              {"a\\b", false},            {"..\\x", false},
    };
    // Spaces, brackets, non-ASCII letters and an inner ".." are accepted; an empty name, "." and
    // "..", any leading dot and either kind of slash are refused.
    for (const auto& c : cases)
        EXPECT_EQ(IsSafePathComponent(c.name), c.safe) << c.name;
    // The explicit length keeps the NUL inside the string, and that is refused as well.
    EXPECT_FALSE(IsSafePathComponent(ClsString::FromBytes("a\0b", 3)));
    // The OrEmpty form differs only by accepting the empty string.
    EXPECT_TRUE(IsSafeOrEmptyPathComponent(""));
    EXPECT_FALSE(IsSafeOrEmptyPathComponent(".."));
}

TEST(StructuredSongQueriesTest, CatalogueTextsFollowTheStatusAndTheNote)
{
    const struct {
        const char* status;
        const char* note;
        const char* label;
        const char* message;
    } cases[] = {
        {"available", "", "Available", "This song is currently unavailable to use. Your existing arrangements have been kept."},
        {"pending", "", "Coming soon", "We're preparing this song for use in Lumenary. It isn't available to use yet."},
        {"hidden", "", "Not published", "This song is currently unavailable to use. Your existing arrangements have been kept."},
        {"unavailable", "", "Currently unavailable", "This song is currently unavailable to use. Your existing arrangements have been kept."},
        {"", "", "Currently unavailable", "This song is currently unavailable to use. Your existing arrangements have been kept."},
        {"Available", "", "Currently unavailable", "This song is currently unavailable to use. Your existing arrangements have been kept."},
        {"pending", "Back at Easter.", "Coming soon", "Back at Easter."},
        {"hidden", "Withdrawn by the publisher.", "Not published", "Withdrawn by the publisher."},
    };
    // Labels need the exact lowercase status, so "Available" and "" fall back to "Currently
    // unavailable"; the message is one fixed text for every status but "pending", and any
    // non-empty note replaces it.
    for (const auto& c : cases) {
        ClsStructuredSong song;
        song.catalogueStatus = c.status;
        song.availabilityNote = c.note;
        EXPECT_STREQ(song.CatalogueStatusText().Text(), c.label) << c.status;
        EXPECT_STREQ(song.UnavailableMessage().Text(), c.message) << c.status << " " << c.note;
    }
}

TEST(StructuredSongQueriesTest, SearchLooksInTheTitleOrInLyricsWithoutChords)
{
    ClsPointer<ClsStructuredSong> song = SongFromJson(ParseJson(R"({
        "title": "Amazing Grace",
        "states": [{"id": 1, "pages": [{"id": 1, "lyrics": "How [%B]sweet the [%6]sound"}]},
                   {"id": 2, "pages": [{"id": 2, "lyrics": "That saved a wr[%4]etch"}, {"id": 3, "lyrics": "like ME"}]}]
    })"));
    const struct {
        const char* text;
        int32_t mode;
        bool matches;
    } cases[] = {
        {"", kSearchTitle, true},        {"", kSearchLyrics, true},        {"grace", kSearchTitle, true},
        {"AMAZ", kSearchTitle, true},    {"sweet", kSearchTitle, false},   {"sweet the sound", kSearchLyrics, true},
        {"WRETCH", kSearchLyrics, true}, {"like me", kSearchLyrics, true},  {"%B", kSearchLyrics, false},
        {"grace", kSearchLyrics, false}, {"anything", 2, true},             {"anything", -1, true},
    };
    // Matching ignores case. Title mode looks only at the title and lyrics mode only at the pages,
    // with the [%…] chord marks removed first, so "wr[%4]etch" matches "WRETCH" while "%B" matches
    // nothing. The empty text matches in both modes, and modes 2 and -1 match whatever the text.
    for (const auto& c : cases)
        EXPECT_EQ(song->MatchesSearch(c.text, c.mode), c.matches) << c.text << " mode " << c.mode;
}

} // namespace
