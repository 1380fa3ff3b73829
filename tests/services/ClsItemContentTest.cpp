/*
 * Tests item content: ReadItemJson reads an item reference or a carried content document,
 * BuildItemContentJson builds the document, ItemRowCount counts rows, and IsAcceptableItemPath and
 * IsAcceptableItemSlide vet received data. Before each test the fixture stores user content in a
 * full-schema database. Prepared reads a reference and attaches its built document under
 * "prepared". In the cross-process test, the parent writes prepared items to a file and reruns
 * this binary for a disabled child test. The child reads the items against its own database as
 * another user and writes back rebuilt documents and row counts for the parent to compare. The
 * hostile-content table checks direct reads and reads from network text.
 */
#include "services/ClsItemContent.h"

#include "FullSchemaTestSupport.h"

#include "foundation/ClsJsonWriter.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, copied into the child's environment by RunChildTest.
extern char** environ;

namespace {

// Local-network messages are parsed with this nesting limit.
constexpr uint64_t kNetworkNesting = 64;

// Serialises with ClsJsonWriter. The text is used in failure messages, in the files passed to the
// child, and as simulated network input.
std::string Text(const ClsJson& json)
{
    ClsString text;
    ClsJsonWriter writer;
    writer.Write(json, text);
    return text.Text();
}

// A string member's text; a value of another kind never matches.
std::string Str(const ClsJson& value)
{
    // The angle brackets keep a null, number or object from ever equalling an expected path
    // string.
    return value.IsString() ? value.StringValue().Text() : "<" + Text(value) + ">";
}

// Builds a one-member reference; Reference("idSong", 40) gives {"idSong":40}.
ClsJson Reference(const char* key, int64_t id)
{
    ClsJson item;
    ClsJson value = ClsJson::FromInt64(id);
    item.SetMember(key, value);
    return item;
}

// {"pause":true} is the only pause form the reference table accepts: 1, "true" and false are
// refused.
ClsJson PauseReference()
{
    ClsJson item;
    ClsJson pause = ClsJson::FromBool(true);
    item.SetMember("pause", pause);
    return item;
}

void SetText(ClsJson& object, const char* key, const char* text)
{
    ClsJson value = ClsJson::FromText(text);
    object.SetMember(key, value);
}

void SetInt(ClsJson& object, const char* key, int64_t number)
{
    ClsJson value = ClsJson::FromInt64(number);
    object.SetMember(key, value);
}

// The carried member of an item's content document.
ClsJson& Carried(ClsJson& item, const char* key)
{
    // Returns a reference, so the case lambdas can change or replace the carried member inside the
    // item in place.
    return item.MemberRef("prepared").MemberRef(key);
}

// Parses a received item as the network does and reads it; false for either failure.
bool ReadReceivedItem(const std::string& text, ClsItemContent& content)
{
    ClsJson item;
    ClsString error;
    ClsJsonParser parser;
    // The && short-circuits, so ReadItemJson only runs on text that parsed within kNetworkNesting
    // levels.
    return parser.ParseLimited(ClsString(text.c_str()), item, error, kNetworkNesting) && ReadItemJson(item, content);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ItemContentTest : public FullSchemaTest {
protected:
    void SetUp() override
    {
        FullSchemaTest::SetUp();
        // The stored user content holds the objects these tests name by id (slide 30, song 40,
        // arrangement 300, folder 20).
        StoreUserContent();
    }

    // The reference with the content this device builds for it.
    static ClsJson Prepared(ClsJson reference)
    {
        ClsItemContent content;
        EXPECT_TRUE(ReadItemJson(reference, content)) << Text(reference);
        ClsJson document;
        EXPECT_TRUE(BuildItemContentJson(content, document));
        reference.SetMember("prepared", document);
        return reference;
    }

    // Every kind of item, each carrying its content.
    static ClsJson PreparedItems()
    {
        // The order matters: the rows expectations in the cross-process test follow slide, song,
        // arrangement, folder, pause.
        ClsJson items;
        items.MakeArray(0);
        items.ElementRef(0) = Prepared(Reference("idSlide", 30));
        items.ElementRef(1) = Prepared(Reference("idSong", 40));
        items.ElementRef(2) = Prepared(Reference("idArrangement", 300));
        items.ElementRef(3) = Prepared(Reference("idSlideFolder", 20));
        items.ElementRef(4) = Prepared(PauseReference());
        return items;
    }
};

std::string SelfPath()
{
    // readlink does not add a terminator, so the returned length is used directly. The buffer is
    // zeroed and one byte is held back. A failure (-1) gives an empty path, and execve then fails
    // in the child.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return std::string(self, length > 0 ? size_t(length) : 0);
}

// Runs this test binary again for one disabled test with extra environment; its exit code.
int RunChildTest(const std::string& test, const std::vector<std::string>& environment)
{
    // The child test is named DISABLED_, so it only runs when this flag is given together with a
    // filter naming it.
    std::vector<std::string> arguments = {SelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    // The extra variables come ahead of the inherited environment.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable)
        variables.push_back(*variable);
    std::vector<char*> argv, envp;
    // The data() pointers stay valid because arguments and variables are not changed again before
    // execve.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // execve only returns on failure. _exit(127) then ends the child without running the
        // parent's exit handlers or flushing the stdio buffers it shares.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait or death by a signal all give -1, which the caller's expected 0
    // rejects.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ItemContentTest, ContentBuiltHereIsReadByAnotherProcessWithItsOwnDatabase)
{
    const ClsJson items = PreparedItems();
    const std::string input = folder.File("items.json");
    const std::string output = folder.File("read.json");
    // The temporary stream is flushed and closed at the end of this statement, before the child
    // reads the file.
    std::ofstream(input) << Text(items);

    ASSERT_EQ(RunChildTest("ItemContentChild.DISABLED_ReadsReceivedItems",
                           {"LUMENARY_ITEMS_IN=" + input, "LUMENARY_ITEMS_OUT=" + output}),
              0);

    // The receiving side rebuilt every item's document from what it read, identically,
    // and counted its rows.
    const ClsJson read = ParseJson(ReadFile(output).c_str());
    ASSERT_EQ(read.Size(), items.Size());
    // Expected ItemRowCount per item: slide 1, song 2, arrangement 3, folder 4 (three pages plus
    // one for the empty slide), pause 1.
    const int64_t rows[] = {1, 2, 3, 4, 1};
    for (uint64_t i = 0; i < items.Size(); ++i) {
        EXPECT_EQ(read.Element(i).Get("rows").ToInt64(), rows[i]) << i;
        // Equal documents mean the receiver, whose database lacks these user objects, rebuilds the
        // same content purely from the carried members.
        EXPECT_TRUE(read.Element(i).Get("content").Equals(items.Element(i).Get("prepared")))
            << Text(read.Element(i).Get("content")) << "\n" << Text(items.Element(i).Get("prepared"));
    }
}

// The receiving device: its own database holds only the library song, and another user
// is signed in. Run by the test above.
class ItemContentChild : public FullSchemaTest {};

TEST_F(ItemContentChild, DISABLED_ReadsReceivedItems)
{
    const char* input = getenv("LUMENARY_ITEMS_IN");
    const char* output = getenv("LUMENARY_ITEMS_OUT");
    // Without both variables the test skips, so running disabled tests directly does not fail
    // here.
    if (!input || !output)
        GTEST_SKIP() << "run by ContentBuiltHereIsReadByAnotherProcessWithItsOwnDatabase";
    // The receiver's signed-in user differs from the owner of the carried content.
    SetSignedInUserId(kMainDisplayUser);
    ClsJson items;
    ClsString error;
    ClsJsonParser parser;
    // Parsed with the same nesting limit as network messages, so the file is read the way a
    // received item would be.
    ASSERT_TRUE(parser.ParseLimited(ClsString(ReadFile(input).c_str()), items, error, kNetworkNesting)) << error.Text();
    ClsJson read;
    read.MakeArray(items.Size());
    for (uint64_t i = 0; i < items.Size(); ++i) {
        ClsItemContent content;
        ASSERT_TRUE(ReadItemJson(items.Element(i), content)) << i;
        ClsJson document;
        ASSERT_TRUE(BuildItemContentJson(content, document));
        read.ElementRef(i).SetMember("content", document);
        // The row count is stored next to each document so the parent can check ItemRowCount on
        // the receiving side too.
        SetInt(read.ElementRef(i), "rows", static_cast<int64_t>(ItemRowCount(content)));
    }
    // Read, never stored.
    for (const char* table : {"Slides", "SlideFolders WHERE idUser IS NOT NULL", "Songs", "Arrangements"})
        EXPECT_EQ(QueryText(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
    // The output is written last. Any failed assertion above returns without writing it, and the
    // parent then sees a nonzero exit first.
    std::ofstream(output) << Text(read);
}

TEST_F(ItemContentTest, HostileContentIsRefused)
{
    const ClsJson slide = Prepared(Reference("idSlide", 30));
    const ClsJson song = Prepared(Reference("idSong", 40));
    const ClsJson arrangement = Prepared(Reference("idArrangement", 300));
    const ClsJson folderItem = Prepared(Reference("idSlideFolder", 20));
    // 512 bytes, one more than the 511 that the path table accepts.
    static const std::string kLongPath(512, 'a');
    // The first carried folder slide is used as the template that slideCount copies.
    const ClsJson validSlide = folderItem.Get("prepared").Get("folderSlides").Element(0);
    // Replaces folderSlides with count copies of the template, each with its own id from 1000 up.
    // The limit lies between 4096 (accepted) and 4097 (refused).
    auto slideCount = [validSlide](uint64_t count) {
        return [validSlide, count](ClsJson& item) {
            ClsJson& slides = Carried(item, "folderSlides");
            slides.MakeArray(count);
            for (uint64_t i = 0; i < count; ++i) {
                slides.ElementRef(i) = validSlide;
                SetInt(slides.ElementRef(i), "id", 1000 + static_cast<int64_t>(i));
            }
        };
    };
    // Sets both the carried slide's background and its owner, because media paths are judged
    // against the owner: media/12/a.jpg passes for owner 12 and fails for 34.
    auto slideBackground = [](const char* path, int64_t owner) {
        return [path, owner](ClsJson& item) {
            SetText(Carried(item, "slide"), "background", path);
            SetInt(Carried(item, "slide"), "idUser", owner);
        };
    };
    // base refers to one of the prepared items above, and change edits a copy of it; accepted says
    // whether both reading paths take the result.
    const struct {
        const char* name;
        const ClsJson& base;
        std::function<void(ClsJson&)> change;
        bool accepted;
    } cases[] = {
        {"slide as built", slide, [](ClsJson&) {}, true},
        {"background escaping upwards", slide, slideBackground("User/../../x.jpg", 5), false},
        {"absolute background", slide, slideBackground("/etc/x.jpg", 5), false},
        {"backslash in background", slide, slideBackground("User\\x.jpg", 5), false},
        {"colon in background", slide, slideBackground("c:x.jpg", 5), false},
        {"background of 512 bytes", slide, slideBackground(kLongPath.c_str(), 5), false},
        {"another owner's user media", slide, slideBackground("media/12/a.jpg", 34), false},
        {"the owner's own user media", slide, slideBackground("media/12/a.jpg", 12), true},
        {"another owner's live media", slide, slideBackground("live/6/visual/User/x.jpg", 5), false},
        {"built-in background", slide, slideBackground("Backgrounds/Sky.jpg", 5), true},
        {"font escaping upwards", slide, [](ClsJson& item) { SetText(Carried(item, "slide"), "font", "../f.ttf"); },
         false},
        {"slide without owner", slide, [](ClsJson& item) { Carried(item, "slide").MemberRef("idUser").SetNull(); },
         false},
        {"slide other than the one named", slide, [](ClsJson& item) { SetInt(item, "idSlide", 31); }, false},
        {"slide carried as a string", slide, [](ClsJson& item) { SetText(item.MemberRef("prepared"), "slide", "x"); },
         false},
        {"two things carried", slide,
         [&song](ClsJson& item) { Carried(item, "song") = song.Get("prepared").Get("song"); }, false},
        {"two ids named", slide, [](ClsJson& item) { SetInt(item, "idSong", 40); }, false},

        {"song as built", song, [](ClsJson&) {}, true},
        {"song file of another owner", song,
         [](ClsJson& item) { SetText(Carried(item, "song"), "filename", "live/6/cache/abc.mp3"); }, false},
        {"song file escaping", song,
         [](ClsJson& item) { SetText(Carried(item, "song"), "filename", "live/5/cache/../../abc.mp3"); }, false},
        {"song without owner", song,
         [](ClsJson& item) {
             // Both the song and its lyric slide lose their owner, so the refusal does not hinge
             // on only one of them.
             Carried(item, "song").MemberRef("idUser").SetNull();
             Carried(item, "song").MemberRef("slide").MemberRef("idUser").SetNull();
         },
         false},
        {"song without lyric slide", song, [](ClsJson& item) { Carried(item, "song").MemberRef("slide").SetNull(); },
         false},
        {"lyric slide of another owner", song,
         [](ClsJson& item) { SetInt(Carried(item, "song").MemberRef("slide"), "idUser", 6); }, false},
        {"lyric slide with a foreign background", song,
         [](ClsJson& item) { SetText(Carried(item, "song").MemberRef("slide"), "background", "media/6/aaaaa.jpg"); },
         false},

        {"arrangement as built", arrangement, [](ClsJson&) {}, true},
        {"song of a wrong version", arrangement,
         [](ClsJson& item) { SetInt(Carried(item, "arrangement").MemberRef("song"), "version", 4); }, false},
        {"carried song missing", arrangement,
         [](ClsJson& item) { Carried(item, "arrangement").MemberRef("song").SetNull(); }, false},
        {"carried song of another id", arrangement,
         [](ClsJson& item) { SetInt(Carried(item, "arrangement").MemberRef("song"), "id", 101); }, false},
        {"song missing from the library", arrangement,
         [](ClsJson& item) {
             // The arrangement and its carried song both move to id 101 and so still agree. Only
             // the song's absence from the local library is left to refuse it.
             SetInt(Carried(item, "arrangement"), "idSong", 101);
             SetInt(Carried(item, "arrangement").MemberRef("song"), "id", 101);
         },
         false},
        {"carried song's other members", arrangement,
         [](ClsJson& item) { SetText(Carried(item, "arrangement").MemberRef("song"), "title", "Other"); }, true},
        {"foreign arrangement background", arrangement,
         [](ClsJson& item) { SetText(Carried(item, "arrangement"), "background", "live/6/visual/User/bg.jpg"); },
         false},
        {"section of another arrangement", arrangement,
         [](ClsJson& item) {
             // The section claims arrangement 301 while it is carried in arrangement 300.
             SetInt(Carried(item, "arrangement").MemberRef("sections").ElementRef(0), "idArrangement", 301);
         },
         false},
        {"section the song lacks", arrangement,
         [](ClsJson& item) {
             // Section id 99 is not one of the song's sections.
             SetInt(Carried(item, "arrangement").MemberRef("sections").ElementRef(0), "idSection", 99);
         },
         false},

        {"folder as built", folderItem, [](ClsJson&) {}, true},
        {"4,096 slides", folderItem, slideCount(4096), true},
        {"4,097 slides", folderItem, slideCount(4097), false},
        {"slide of another folder", folderItem,
         [](ClsJson& item) { SetInt(Carried(item, "folderSlides").ElementRef(1), "idFolder", 21); }, false},
        {"slide of another owner", folderItem,
         [](ClsJson& item) { SetInt(Carried(item, "folderSlides").ElementRef(1), "idUser", 6); }, false},
        {"folder slide with an escaping font", folderItem,
         [](ClsJson& item) { SetText(Carried(item, "folderSlides").ElementRef(1), "font", "/usr/x.ttf"); }, false},
        {"folder slide never stored", folderItem,
         [](ClsJson& item) { Carried(item, "folderSlides").ElementRef(1).MemberRef("id").SetNull(); }, false},
        {"folder without owner", folderItem,
         [](ClsJson& item) { Carried(item, "folder").MemberRef("idUser").SetNull(); }, false},
        {"folder slides not an array", folderItem, [](ClsJson& item) { Carried(item, "folderSlides").SetNull(); },
         false},
    };
    for (const auto& test : cases) {
        // Each case copies its base, so no change leaks into later cases.
        ClsJson item = test.base;
        test.change(item);
        ClsItemContent content;
        EXPECT_EQ(ReadItemJson(item, content), test.accepted) << test.name;
        // The document as it would arrive over the network reads the same way.
        ClsItemContent received;
        // The same item is also serialised and parsed with the network nesting limit, and must be
        // judged the same way.
        EXPECT_EQ(ReadReceivedItem(Text(item), received), test.accepted) << test.name;
    }

    // A carried arrangement always takes the local song: its other members are ignored.
    ClsJson item = arrangement;
    SetText(Carried(item, "arrangement").MemberRef("song"), "title", "Other");
    ClsItemContent content;
    ASSERT_TRUE(ReadItemJson(item, content));
    // The title is the stored song's, not the carried "Other".
    EXPECT_STREQ(content.arrangement->song->title.Text(), "Walk Song");

    // An ignored member nested deeper than network messages may nest: fine as a value,
    // refused as received text.
    ClsJson deep = slide;
    // 70 nested arrays is more than kNetworkNesting (64). ReadItemJson ignores the member, so the
    // in-memory value is accepted, while its text cannot be parsed as a received item.
    Carried(deep, "slide").MemberRef("extra") = ParseJson((std::string(70, '[') + std::string(70, ']')).c_str());
    ClsItemContent deepContent;
    EXPECT_TRUE(ReadItemJson(deep, deepContent));

    const std::string text = Text(slide);
    // In order: truncated text, trailing garbage, a missing colon, a missing comma, nesting past
    // the limit, and empty text.
    const std::string malformedTexts[] = {
        text.substr(0, text.size() - 1),
        text + "x",
        "{\"idSlide\" 30}",
        "{\"idSlide\":30 \"pause\":true}",
        Text(deep),
        "",
    };
    for (const std::string& malformed : malformedTexts) {
        ClsItemContent received;
        EXPECT_FALSE(ReadReceivedItem(malformed, received)) << malformed.substr(0, 80);
    }
}

TEST_F(ItemContentTest, ReferencesNameOneThingByAPositiveInteger)
{
    // An item is either {"pause":true} or exactly one id member holding a positive integer that
    // names an object the signed-in user may see. null members and an empty "prepared" object are
    // tolerated, but a non-empty "prepared" that carries nothing is refused.
    const struct {
        const char* item;
        bool accepted;
    } cases[] = {
        {"{\"pause\":true}", true},
        {"{\"pause\":true,\"prepared\":{}}", true},
        {"{\"pause\":true,\"prepared\":null,\"idSong\":null}", true},
        {"{\"pause\":1}", false},
        {"{\"pause\":\"true\"}", false},
        {"{\"pause\":false}", false},
        {"{}", false},
        {"[]", false},
        {"{\"pause\":true,\"prepared\":{\"itemId\":3}}", false}, // carries nothing, yet is not empty
        {"{\"pause\":true,\"prepared\":[]}", false},
        {"{\"idSlide\":30}", true},
        {"{\"idSlide\":30,\"pause\":true}", true},
        {"{\"idSlide\":30,\"idSong\":40}", false},
        {"{\"idSong\":0}", false},
        {"{\"idSong\":-40}", false},
        {"{\"idSong\":\"40\"}", false},
        {"{\"idSong\":40.0}", false},
        {"{\"idSong\":40}", true},
        {"{\"idArrangement\":300}", true},
        {"{\"idSlideFolder\":20}", true},
        {"{\"idSlide\":41}", false}, // a lyric slide is no ordinary slide
        {"{\"idSlide\":999}", false},
        {"{\"idArrangement\":999}", false},
    };
    // ParseJson gives a value directly; the network nesting limit plays no part in this table.
    for (const auto& test : cases) {
        ClsItemContent content;
        EXPECT_EQ(ReadItemJson(ParseJson(test.item), content), test.accepted) << test.item;
    }
}

TEST_F(ItemContentTest, LocalObjectsAreLoadedWithTheirChildrenForTheirOwnerOnly)
{
    ClsItemContent folderContent;
    ASSERT_TRUE(ReadItemJson(Reference("idSlideFolder", 20), folderContent));
    // The folder comes back with its two slides, loaded in order from slide 31.
    EXPECT_EQ(folderContent.slideFolder->id, 20);
    ASSERT_EQ(folderContent.folderSlides.Count(), 2u);
    EXPECT_EQ(folderContent.folderSlides.Head()->value->id, 31);
    EXPECT_EQ(ItemRowCount(folderContent), 4u); // three pages, and one for the empty slide

    ClsItemContent arrangementContent;
    ASSERT_TRUE(ReadItemJson(Reference("idArrangement", 300), arrangementContent));
    // An arrangement is loaded together with its song.
    ASSERT_TRUE(arrangementContent.arrangement->song);
    EXPECT_EQ(ItemRowCount(arrangementContent), 3u); // two sections and the unused Bridge

    ClsItemContent songContent;
    ASSERT_TRUE(ReadItemJson(Reference("idSong", 40), songContent));
    EXPECT_EQ(ItemRowCount(songContent), 2u);

    // Another user's objects are refused; unowned ones are everybody's.
    ASSERT_TRUE(Sql("INSERT INTO Arrangements(id, idSong, idUser, name, background, colourFrom, colourTo, "
                    "capoPosition, pitchChange, tempoChange) VALUES (310, 100, NULL, 'Library', '', 0, 0, 0, 0, 0)"));
    ASSERT_TRUE(InsertSlide(33, 0, 0, 0, "shared", "User/x.jpg"));
    SetSignedInUserId(kOtherUser);
    // After the switch, the content owned by the first user is refused for each kind of reference.
    for (const ClsJson& item : {Reference("idSlide", 30), Reference("idSong", 40), Reference("idArrangement", 300),
                                Reference("idSlideFolder", 20)}) {
        ClsItemContent content;
        EXPECT_FALSE(ReadItemJson(item, content)) << Text(item);
    }
    // The unowned slide and arrangement stay readable for the other user.
    for (const ClsJson& item : {Reference("idSlide", 33), Reference("idArrangement", 310)}) {
        ClsItemContent content;
        EXPECT_TRUE(ReadItemJson(item, content)) << Text(item);
    }
}

TEST_F(ItemContentTest, DocumentsMapMediaPathsIntoTheOwnersLiveFolder)
{
    // A user-owned "User/" background is mapped to live/<owner>/visual/User/, here owner 5. The
    // font "Serif" is not a path and stays as it is.
    const ClsJson slide = Prepared(Reference("idSlide", 30)).Get("prepared");
    EXPECT_EQ(Str(slide.Get("slide").Get("background")), "live/5/visual/User/x.jpg");
    EXPECT_EQ(Str(slide.Get("slide").Get("font")), "Serif");
    // A slide's document carries only its "slide" member.
    EXPECT_EQ(slide.MemberCount(), 1u);

    const ClsJson song = Prepared(Reference("idSong", 40)).Get("prepared").Get("song");
    // A song file is mapped into live/<owner>/cache/, and its lyric slide's background into the
    // visual folder.
    EXPECT_EQ(Str(song.Get("filename")), "live/5/cache/abc.mp3");
    EXPECT_EQ(Str(song.Get("slide").Get("background")), "live/5/visual/User/lyrics.jpg");

    const ClsJson arrangement = Prepared(Reference("idArrangement", 300)).Get("prepared").Get("arrangement");
    EXPECT_EQ(Str(arrangement.Get("background")), "live/5/visual/User/bg.jpg");
    // The carried song names the local song by id and version, which the receiver checks against
    // its own library.
    EXPECT_EQ(arrangement.Get("song").Get("id").ToInt64(), 100);
    EXPECT_EQ(arrangement.Get("song").Get("version").ToInt64(), 3);

    const ClsJson folderSlides = Prepared(Reference("idSlideFolder", 20)).Get("prepared").Get("folderSlides");
    ASSERT_EQ(folderSlides.Size(), 2u);
    // A folder slide's media path already under media/5/ is carried unchanged.
    EXPECT_EQ(Str(folderSlides.Element(0).Get("background")), "media/5/photo.jpg");

    // Unowned slides keep their paths; a song without its slide carries a null one;
    // members already in the document stay.
    ClsItemContent content;
    // The slide has no owner set, so its "User/x.jpg" background is not mapped.
    content.slide = ClsPointer<ClsSlide>::Make();
    content.slide->background = "User/x.jpg";
    content.linearSong = ClsPointer<ClsLinearSong>::Make();
    content.linearSong->idUser = kUser;
    content.linearSong->filename = "media/5/track.mp3";
    ClsJson document = ParseJson("{\"itemId\":7}");
    // BuildItemContentJson adds to the given document rather than replacing it, so "itemId"
    // survives.
    ASSERT_TRUE(BuildItemContentJson(content, document));
    EXPECT_EQ(document.Get("itemId").ToInt64(), 7);
    EXPECT_EQ(Str(document.Get("slide").Get("background")), "User/x.jpg");
    EXPECT_TRUE(document.Get("song").HasMember("slide"));
    // A song without a lyric slide still carries a "slide" member, holding null.
    EXPECT_TRUE(document.Get("song").Get("slide").IsNull());
    EXPECT_EQ(Str(document.Get("song").Get("filename")), "media/5/track.mp3");

    ClsJson pause;
    // Empty content, as for a pause, builds an empty object.
    ASSERT_TRUE(BuildItemContentJson(ClsItemContent(), pause));
    EXPECT_EQ(Text(pause), "{}");
}

TEST(ItemContentRowsTest, RowsFollowPagesAndSections)
{
    // Each arrangement section and each unused section is one row: 6 + 2 = 8.
    ClsItemContent arrangement;
    arrangement.arrangement = ClsPointer<ClsArrangement>::Make();
    for (int i = 0; i < 6; ++i)
        arrangement.arrangement->sections.Append(ClsPointer<ClsArrangementSection>::Make());
    for (int i = 0; i < 2; ++i)
        arrangement.arrangement->unusedSections.Append(ClsPointer<ClsSection>::Make());
    EXPECT_EQ(ItemRowCount(arrangement), 8u);

    ClsItemContent folder;
    folder.slideFolder = ClsPointer<ClsSlideFolder>::Make();
    // A folder with no slides has no rows.
    EXPECT_EQ(ItemRowCount(folder), 0u);
    // Blank lines split pages, including CR LF ones, so "a\n\nb\r\n\r\nc" is three pages. The
    // empty slide still counts as one row, for 4 in all.
    for (const char* text : {"a\n\nb\r\n\r\nc", ""}) {
        ClsPointer<ClsSlide> slide = ClsPointer<ClsSlide>::Make();
        slide->content = text;
        folder.folderSlides.Append(slide);
    }
    EXPECT_EQ(ItemRowCount(folder), 4u);

    ClsItemContent song;
    song.linearSong = ClsPointer<ClsLinearSong>::Make();
    // A song and empty content each count as one row.
    EXPECT_EQ(ItemRowCount(song), 1u);
    EXPECT_EQ(ItemRowCount(ClsItemContent()), 1u);
}

TEST(ItemContentPathTest, ReceivedPathsStayInsideTheOwnersMedia)
{
    // An empty path and a built-in "Backgrounds/" path pass for any owner, including 0. media/<n>/
    // and live/<n>/ pass only when n equals the owner, so live/5 for owner 55 and live/55 for
    // owner 5 both fail. "..", absolute paths, backslashes and colons fail. The length limit lies
    // between 511 (accepted) and 512 (refused).
    const struct {
        std::string path;
        int64_t owner;
        bool accepted;
    } cases[] = {
        {"", 5, true},
        {"", 0, true},
        {"Backgrounds/Sky.jpg", 5, true},
        {"Backgrounds/Sky.jpg", 0, true},
        {"media/12/a.jpg", 12, true},
        {"media/12/a.jpg", 34, false},
        {"media/12/a.jpg", 1, false},
        {"media/12/a.jpg", 0, false},
        {"live/5/visual/User/x.jpg", 5, true},
        {"live/5/cache/abc.mp3", 5, true},
        {"live/5/cache/abc.mp3", 55, false},
        {"live/55/cache/abc.mp3", 5, false},
        {"live/5/cache/a/../../../x", 5, false},
        {"/etc/passwd", 5, false},
        {"a\\b.jpg", 5, false},
        {"C:x.jpg", 5, false},
        {std::string(511, 'a'), 5, true},
        {std::string(512, 'a'), 5, false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(IsAcceptableItemPath(ClsString(test.path.c_str()), test.owner), test.accepted) << test.path;

    ClsPointer<ClsSlide> slide = ClsPointer<ClsSlide>::Make();
    // A null slide is refused.
    EXPECT_FALSE(IsAcceptableItemSlide(ClsPointer<ClsSlide>()));
    EXPECT_FALSE(IsAcceptableItemSlide(slide)); // never stored, no owner
    slide->id = 3;
    slide->idUser = 12;
    slide->background = "media/12/a.jpg";
    // A stored slide with an owner and media under that owner's folder is accepted.
    EXPECT_TRUE(IsAcceptableItemSlide(slide));
    // A font path is vetted like a background: media/13 does not belong to owner 12, so the slide
    // is refused.
    slide->font = "media/13/font1.ttf.mp3";
    EXPECT_FALSE(IsAcceptableItemSlide(slide));
}

} // namespace
