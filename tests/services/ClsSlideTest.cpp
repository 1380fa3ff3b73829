/*
 * Tests slides. In memory, it covers splitting content into pages at empty lines, mapping
 * character positions to pages, styled runs per page, titles, text scale and JSON. Through
 * ClsSlideSet, ClsSlideList and the Changes table, it covers storage. In-memory behaviour uses
 * plain TEST cases; storage cases use SlideStoreTest, which inserts rows and can turn a slide into
 * a song's lyric slide by pointing a Songs row at it. Containers load either ordinary or lyric
 * slides, chosen when they are built, and every clause stays inside that choice. A refused or
 * failing save with a change record leaves both tables as they were.
 */
#include "services/ClsLinearSong.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"

#include "data/SettingsStore.h"
#include "foundation/ClsJsonWriter.h"

#include "ServicesTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Brackets each piece, so an empty page shows as "[]" and an empty list as "".
std::string Join(const ClsList<ClsString>& pieces)
{
    std::string out;
    for (const ClsString& piece : pieces)
        out += "[" + std::string(piece.Text()) + "]";
    return out;
}

ClsSlide SlideWithContent(const char* content)
{
    ClsSlide slide;
    slide.SetContent(content);
    return slide;
}

// Builds but does not store a slide. Its content is the name plus " words", so "Kept" gives "Kept
// words" as checked later.
ClsPointer<ClsSlide> NewSlide(const char* name, int64_t idFolder = 0, int32_t sequence = 0, int64_t idUser = kUser)
{
    ClsPointer<ClsSlide> slide = ClsPointer<ClsSlide>::Make();
    slide->name = name;
    slide->idFolder = idFolder;
    slide->sequence = sequence;
    slide->idUser = idUser;
    slide->SetContent(ClsString::ConcatText(ClsString(name), " words"));
    return slide;
}

// Lists the set's ids sorted and counted from kFirstLocalId: the first stored slide prints as "1"
// and the next as "2", whatever the id base is.
std::string SetIds(const ClsSlideSet& set)
{
    std::vector<int64_t> ids;
    set.ForEach([&](const int64_t& id, const ClsPointer<ClsSlide>&) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (int64_t id : ids)
        out += (out.empty() ? "" : " ") + std::to_string(id - kFirstLocalId + 1);
    return out;
}

struct SplitCase {
    const char* content;
    const char* pages;
};

TEST(SlidePagesTest, ContentSplitsAtEmptyLines)
{
    // A page break takes one "\n\n" pair. In "A\n\n\nB" the third newline starts the second page;
    // four newlines give an empty middle page; a trailing pair leaves an empty last page. Carriage
    // returns, alone or before "\n", become "\n" before splitting.
    const SplitCase cases[] = {
        {"A\n\nB", "[A][B]"},
        {"A\n\n\nB", "[A][\nB]"},
        {"A\n\n\n\nB", "[A][][B]"},
        {"A\n\n", "[A][]"},
        {"A\nB", "[A\nB]"},
        {"A\r\n\r\nB\rC", "[A][B\nC]"},
        {"", ""},
    };
    for (const SplitCase& c : cases) {
        ClsSlide slide = SlideWithContent(c.content);
        EXPECT_EQ(Join(slide.Pages()), c.pages) << c.content;
    }
    ClsSlide empty;
    EXPECT_TRUE(empty.Pages().IsEmpty());
    // Indexes out of range, including negative ones, give empty text rather than failing.
    EXPECT_TRUE(empty.PageText(0).IsEmpty());
    EXPECT_TRUE(empty.StyledPages().IsEmpty());

    ClsSlide slide = SlideWithContent("A\n\nB");
    EXPECT_STREQ(slide.PageText(1).Text(), "B");
    EXPECT_TRUE(slide.PageText(2).IsEmpty());
    EXPECT_TRUE(slide.PageText(-1).IsEmpty());
    // The cache follows every content change made through SetContent, ReadJson and
    // assignment.
    slide.SetContent("C");
    EXPECT_EQ(Join(slide.Pages()), "[C]");
    slide = SlideWithContent("D\n\nE");
    EXPECT_EQ(Join(slide.Pages()), "[D][E]");
}

TEST(SlidePagesTest, PageAtCharacterPosition)
{
    ClsSlide slide = SlideWithContent("A\n\nB");
    // In "A\n\nB", position 0 and the first newline (1) belong to page 0. The second newline (2)
    // is the break and gives -1. Position 3 is page 1, and 4 and 5, past the end, stay on the last
    // page.
    const int32_t expected[] = {0, 0, -1, 1, 1, 1};
    for (uint64_t position = 0; position < 6; ++position)
        EXPECT_EQ(slide.PageIndexAt(position), expected[position]) << position;

    // Positions count code points: "é" is one character of two bytes.
    slide.SetContent("\xC3\xA9\n\n\xC3\xA9\n\n\nX");
    // In "é\n\né\n\n\nX" positions 2 and 5 are breaks. The third newline, at 6, opens page 2 as in
    // the splitting case above, and 8, past the end, stays on page 2.
    const int32_t unicode[] = {0, 0, -1, 1, 1, -1, 2, 2, 2};
    for (uint64_t position = 0; position < 9; ++position)
        EXPECT_EQ(slide.PageIndexAt(position), unicode[position]) << position;
}

TEST(SlidePagesTest, StyledPagesFollowTheRuns)
{
    ClsSlide slide;
    ClsTextFormat bold;
    bold.bold = 1;
    // Content and styledText are set directly, so the runs must spell exactly the content.
    slide.content = "Hello world\n\nnext";
    slide.styledText.AppendRun("Hello", bold);
    slide.styledText.AppendRun(" world\n\nnext", ClsTextFormat());
    // Runs are cut at the page break: the plain run " world\n\nnext" becomes " world" on page 0
    // and "next" on page 1, and the break belongs to neither page.
    ClsList<ClsStyledText> pages = slide.StyledPages();
    ASSERT_EQ(pages.Count(), 2u);
    const ClsStyledText& first = pages.Head()->value;
    ASSERT_EQ(first.Runs().Count(), 2u);
    EXPECT_STREQ(first.Runs().Head()->value.text.Text(), "Hello");
    EXPECT_EQ(first.Runs().Head()->value.format.bold, 1);
    EXPECT_STREQ(first.Runs().Tail()->value.text.Text(), " world");
    const ClsStyledText& second = pages.Tail()->value;
    ASSERT_EQ(second.Runs().Count(), 1u);
    EXPECT_STREQ(second.Runs().Head()->value.text.Text(), "next");
    // The default ClsTextFormat carries bold -1 into the page.
    EXPECT_EQ(second.Runs().Head()->value.format.bold, -1);

    EXPECT_STREQ(slide.StyledPage(1).PlainText().Text(), "next");
    EXPECT_FALSE(slide.StyledPage(2).HasRuns());
    EXPECT_FALSE(slide.StyledPage(-1).HasRuns());

    // An edit keeps the bold word.
    slide.SetContent("Hello there world\n\nnext");
    EXPECT_STREQ(slide.StyledPage(0).Runs().Head()->value.text.Text(), "Hello");
    EXPECT_STREQ(slide.StyledPage(0).PlainText().Text(), "Hello there world");
}

struct TitleCase {
    const char* name;
    const char* content;
    const char* title;
};

TEST(SlidePagesTest, Title)
{
    // A non-empty name wins even when it is only spaces. Otherwise the title is the first line of
    // the content with surrounding whitespace trimmed, and empty content gives an empty title.
    const TitleCase cases[] = {
        {"Notices", "Ignored", "Notices"},
        {"   ", "Ignored", "   "},
        {"", "  \tHello\nWorld", "Hello"},
        {"", "One line ", "One line"},
        {"", "", ""},
    };
    for (const TitleCase& c : cases) {
        ClsSlide slide = SlideWithContent(c.content);
        slide.name = c.name;
        EXPECT_STREQ(slide.Title().Text(), c.title) << c.content;
    }
}

TEST(SlidePagesTest, TextScaleFollowsTheSlideOrTheSetting)
{
    ClsSlide slide;
    slide.fontSize = 150;
    // fontSize is a percentage, so 150 gives a scale of 1.5. A size of 0 takes the scale from
    // SlideTextScale instead.
    EXPECT_DOUBLE_EQ(slide.TextScale(), 1.5);
    slide.fontSize = 0;
    EXPECT_DOUBLE_EQ(slide.TextScale(), SlideTextScale(0));
}

TEST(SlideJsonTest, RoundTripWithServerKeys)
{
    // Uses the server's key names: the content is under "text", its size under "font_size", and
    // the colours are numbers that may exceed int32.
    ClsJson json = ParseJson(R"({"id":12,"idUser":5,"idFolder":null,"sequence":3,"duration":7.5,"autoAdvance":true,
        "wrapText":1,"name":"Welcome","text":"Hello\r\n\r\nworld","runs":[{"text":"Hello","bold":1},
        {"text":"\n\nworld"}],"font":"Serif","font_size":120,"lines":4,"align":-1,"background":"User/bg.jpg",
        "colour_from":4278190335,"colour_to":-1})");
    ClsSlide slide;
    ASSERT_TRUE(slide.ReadJson(json));
    EXPECT_EQ(slide.id, 12);
    EXPECT_EQ(slide.idFolder, 0);
    EXPECT_EQ(slide.sequence, 3);
    EXPECT_EQ(slide.duration, 7.5);
    EXPECT_EQ(slide.autoAdvance, 1);
    EXPECT_EQ(slide.wrapText, 1);
    // Carriage-return pairs are normalised to "\n" on reading.
    EXPECT_STREQ(slide.content.Text(), "Hello\n\nworld");
    EXPECT_EQ(slide.styledText.Runs().Count(), 2u);
    EXPECT_EQ(slide.fontSize, 120);
    EXPECT_EQ(slide.align, -1);
    // 4278190335 is kept as its 32-bit pattern 0xFF0000FF in the signed field; -1 stays -1.
    EXPECT_EQ(static_cast<uint32_t>(slide.colourFrom), 0xFF0000FFu);
    EXPECT_EQ(slide.colourTo, -1);
    EXPECT_EQ(Join(slide.Pages()), "[Hello][world]");

    ClsJson written;
    ASSERT_TRUE(slide.WriteJson(written));
    // Folder 0 is written as null, autoAdvance as a JSON bool, and the content only under "text".
    // That is why reading the output back gives a slide Differs calls equal.
    EXPECT_TRUE(written.Get("idFolder").IsNull());
    EXPECT_TRUE(written.Get("autoAdvance").IsBool());
    EXPECT_FALSE(written.HasMember("content"));
    ClsSlide again;
    ASSERT_TRUE(again.ReadJson(written));
    EXPECT_FALSE(again.Differs(slide));

    // Runs that do not spell the text give one plain run of it.
    ClsSlide mismatched;
    // Run texts must concatenate to the content. "xyz" against "abc" is dropped in favour of one
    // run of the whole text with the default format.
    mismatched.ReadJson(ParseJson(R"({"text":"abc","runs":[{"text":"xyz","bold":1}]})"));
    EXPECT_EQ(mismatched.styledText.Runs().Count(), 1u);
    EXPECT_EQ(mismatched.styledText.Runs().Head()->value.format.bold, -1);
}

TEST(SlideJsonTest, DurationOutsideADayReadsAsZero)
{
    // Only durations from 0 to 86400 inclusive are kept. Values out of range, null and non-numeric
    // strings read as 0, while a numeric string such as "30" is converted.
    const std::pair<const char*, double> cases[] = {
        {"-1", 0}, {"86400.5", 0}, {"\"soon\"", 0}, {"86400", 86400}, {"12.25", 12.25}, {"null", 0}, {"\"30\"", 30},
    };
    for (const auto& [value, expected] : cases) {
        ClsSlide slide;
        slide.ReadJson(ParseJson(("{\"duration\":" + std::string(value) + "}").c_str()));
        EXPECT_EQ(slide.duration, expected) << value;
    }
    ClsSlide empty;
    // Missing keys are not an error and leave the defaults.
    EXPECT_TRUE(empty.ReadJson(ParseJson("{}")));
    EXPECT_EQ(empty.id, 0);
    EXPECT_TRUE(empty.name.IsEmpty());
}

class SlideStoreTest : public SlideDatabaseTest {
protected:
    // Stores a slide as it is and gives its id.
    int64_t Store(const ClsPointer<ClsSlide>& slide)
    {
        EXPECT_TRUE(slide->Insert());
        return slide->id;
    }
    // Makes a slide the lyric slide of a new song of the user; gives the song's id.
    int64_t MakeLyricSlide(int64_t idSlide)
    {
        const int64_t song = nextSong++;
        // The song fields are filler apart from idSlide: a Songs row naming a slide is what makes
        // it a lyric slide in the loads below.
        EXPECT_TRUE(Sql("INSERT INTO Songs (id, idUser, filename, title, subtitle, artists, ccli, duration, key, "
                        "pitchChange, capoPosition, bpm, tempoChange, idSlide) VALUES ("
                        + std::to_string(song) + ", 5, 'f.mp3', 't', '', '', 0, 10, '', 0, 0, 0, 0, "
                        + std::to_string(idSlide) + ")"));
        return song;
    }

    // Song ids start at 1 in each test and grow with each call.
    int64_t nextSong = 1;
};

TEST_F(SlideStoreTest, InsertedSlideLoadsBackEqual)
{
    ClsPointer<ClsSlide> slide = NewSlide("Welcome", 1, 4);
    slide->duration = 12.5;
    slide->autoAdvance = 1;
    slide->font = "Serif";
    slide->fontSize = 130;
    slide->align = 2;
    slide->background = "User/b.jpg";
    slide->colourFrom = static_cast<int32_t>(0x102030FFu);
    ClsTextFormat red;
    red.colour = 255;
    slide->SetContent("Hi\n\nthere");
    slide->styledText.Clear();
    slide->styledText.AppendRun("Hi", red);
    slide->styledText.AppendRun("\n\nthere", ClsTextFormat());
    // The first insert gets kFirstLocalId, and folder 1 is stored as given.
    ASSERT_EQ(Store(slide), kFirstLocalId);
    EXPECT_EQ(QueryText("SELECT idFolder FROM Slides"), "1");

    ClsSlideSet set;
    ClsPointer<ClsSlide> loaded;
    ASSERT_TRUE(set.LoadById(slide->id, loaded));
    // Differs finds nothing, so runs, colour, duration and font survived the round trip.
    // lyricSlide stays false because no song names this slide.
    EXPECT_FALSE(loaded->Differs(*slide));
    EXPECT_FALSE(loaded->lyricSlide);

    // A slide at the top level and without owner stores NULL for both.
    ClsPointer<ClsSlide> top = NewSlide("Top", 0, 0, 0);
    Store(top);
    // Owner 0 and folder 0 become NULL columns.
    EXPECT_EQ(QueryRows("SELECT idUser, idFolder FROM Slides WHERE name = 'Top'"), "NULL NULL");
}

TEST_F(SlideStoreTest, EmptyStyledTextColumnGivesOnePlainRun)
{
    // A row with no styledText value and "\r\n" breaks in its content.
    ASSERT_TRUE(Sql("INSERT INTO Slides (id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                    "background, colourFrom, colourTo) VALUES (1, NULL, NULL, 0, 'Old', 'Line\r\n\r\nTwo', '', 0, 0, "
                    "'', 0, 0)"));
    ASSERT_TRUE(Sql("INSERT INTO Slides (id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                    "background, colourFrom, colourTo, styledText) VALUES (2, NULL, NULL, 0, 'Bad', 'x', '', 0, 0, "
                    "'', 0, 0, '[{broken')"));
    ClsSlideList list;
    ASSERT_TRUE(list.Load("", "id"));
    ASSERT_EQ(list.Count(), 2u);
    // Loading normalises the breaks and builds one run covering the whole content, with size 100.
    const ClsSlide& old = *list.Head()->value;
    EXPECT_STREQ(old.content.Text(), "Line\n\nTwo");
    ASSERT_EQ(old.styledText.Runs().Count(), 1u);
    EXPECT_STREQ(old.styledText.Runs().Head()->value.text.Text(), "Line\n\nTwo");
    EXPECT_EQ(old.styledText.Runs().Head()->value.format.size, 100);
    // Styled text that does not parse also falls back to the content as plain text.
    EXPECT_STREQ(list.Tail()->value->styledText.PlainText().Text(), "x");
}

TEST_F(SlideStoreTest, OrdinaryAndLyricSlidesStayApart)
{
    const int64_t ordinary = Store(NewSlide("Notice"));
    ClsPointer<ClsSlide> words = NewSlide("Words");
    words->wrapText = 1;
    const int64_t lyric = Store(words);
    MakeLyricSlide(lyric);

    ClsSlideSet ordinarySet;
    // An empty clause loads ordinary slides only, so the lyric slide (2) is missing.
    ASSERT_TRUE(ordinarySet.Load(""));
    EXPECT_EQ(SetIds(ordinarySet), "1");
    // The caller's clause is grouped: its "OR" cannot let the lyric slide in.
    ClsString clause;
    // Because the clause is bracketed, the ordinary-only filter applies to both alternatives, and
    // only slide 1 comes back.
    clause.Format("id = %lld OR id = %lld", static_cast<long long>(ordinary), static_cast<long long>(lyric));
    ASSERT_TRUE(ordinarySet.Load(clause));
    EXPECT_EQ(SetIds(ordinarySet), "1");
    ClsPointer<ClsSlide> found;
    // LoadById goes through the same filter and reports the lyric slide as Not Found.
    EXPECT_FALSE(ordinarySet.LoadById(lyric, found));
    EXPECT_STREQ(ordinarySet.ErrorText().Text(), "Not Found");

    // Passing true selects lyric slides only, so the same clause now yields only slide 2.
    ClsSlideSet lyricSet(true);
    ASSERT_TRUE(lyricSet.Load(clause));
    EXPECT_EQ(SetIds(lyricSet), "2");
    ClsPointer<ClsSlide> lyricSlide = lyricSet.ObjectById(lyric);
    EXPECT_TRUE(lyricSlide->lyricSlide);
    // A lyric slide reads wrapText as 0, while the stored column keeps 1.
    EXPECT_EQ(lyricSlide->wrapText, 0);
    EXPECT_EQ(QueryText("SELECT wrapText FROM Slides WHERE id = " + std::to_string(lyric)), "1");

    ClsSlideList lyricList(true);
    // Even a clause that is always true stays within the lyric slides.
    ASSERT_TRUE(lyricList.Load("idFolder IS NULL OR 1", "sequence, id"));
    ASSERT_EQ(lyricList.Count(), 1u);
    EXPECT_TRUE(lyricList.Head()->value->lyricSlide);
}

TEST_F(SlideStoreTest, FailedLoadLeavesTheContainer)
{
    Store(NewSlide("One"));
    ClsSlideSet set;
    ASSERT_TRUE(set.Load(""));
    // A bad clause returns false and keeps the rows of the previous load. The list does the same
    // for a bad ORDER BY column, and the failure is logged.
    EXPECT_FALSE(set.Load("noSuchColumn = 1"));
    EXPECT_EQ(set.Count(), 1u);
    ClsSlideList list;
    ASSERT_TRUE(list.Load("", ""));
    EXPECT_FALSE(list.Load("", "noSuchColumn"));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_TRUE(log.Contains("Recordset error"));
}

TEST_F(SlideStoreTest, NextSequenceIgnoresLyricSlides)
{
    const int64_t lyric = Store(NewSlide("Words", 2, 40));
    MakeLyricSlide(lyric);
    // The lyric slide's sequence 40 is not counted, so the otherwise empty folder 2 starts at 0.
    EXPECT_EQ(ClsSlide::NextSequence(2), 0);
    for (int32_t sequence : {0, 1, 7})
        Store(NewSlide("In folder", 2, sequence));
    // The next sequence is the highest in the folder plus one, here 7 + 1 = 8, and gaps are
    // ignored. Folder 0, the top level, is counted on its own.
    EXPECT_EQ(ClsSlide::NextSequence(2), 8);
    EXPECT_EQ(ClsSlide::NextSequence(0), 0);
    Store(NewSlide("Top", 0, 3));
    EXPECT_EQ(ClsSlide::NextSequence(0), 4);
}

TEST_F(SlideStoreTest, SaveIfChangedWritesOnlyADifference)
{
    ClsPointer<ClsSlide> stored = NewSlide("Same");
    Store(stored);
    // The copy has the same id, so SaveIfChanged compares against it and would update that row.
    ClsSlide incoming(*stored);
    sqlite3* handle = ClsDatabase::DefaultDatabase().Handle();
    const int before = sqlite3_total_changes(handle);
    incoming.lyricSlide = true; // not stored, so not a difference
    EXPECT_TRUE(stored->SaveIfChanged(incoming));
    EXPECT_EQ(sqlite3_total_changes(handle), before);

    incoming.SetContent("Other words");
    EXPECT_TRUE(stored->SaveIfChanged(incoming));
    // One differing field costs exactly one row write.
    EXPECT_EQ(sqlite3_total_changes(handle), before + 1);
    EXPECT_EQ(QueryText("SELECT content FROM Slides"), "Other words");
}

TEST_F(SlideStoreTest, SaveWithChangeRecordsEveryEdit)
{
    ClsPointer<ClsSlide> slide = NewSlide("Edited");
    // An unsaved slide is inserted and takes kFirstLocalId; each save also adds a Changes row.
    ASSERT_TRUE(slide->SaveWithChange());
    EXPECT_EQ(slide->id, kFirstLocalId);
    Tick();
    slide->SetContent("Second version");
    ASSERT_TRUE(slide->SaveWithChange());
    // Both rows are for table 6 and user 5; the insert records change 1 and the later edit change
    // 0.
    EXPECT_EQ(QueryRows("SELECT idTable, idObject - " + std::to_string(kFirstLocalId) +
                        ", idUser, change FROM Changes ORDER BY datetime, id"),
              "6 0 5 1; 6 0 5 0");
    // The newest change row carries a JSON snapshot of the slide, with its content under "text".
    ClsJson snapshot = ParseJson(QueryText("SELECT object FROM Changes ORDER BY datetime DESC LIMIT 1").c_str());
    EXPECT_STREQ(snapshot.Get("text").StringValue().Text(), "Second version");

    // A slide nobody owns is stored without a change row.
    ClsPointer<ClsSlide> shared = NewSlide("Shared", 0, 0, 0);
    // The count stays at the two rows above.
    ASSERT_TRUE(shared->SaveWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "2");
}

TEST_F(SlideStoreTest, RefusedOrFailedSaveLeavesEverything)
{
    ClsPointer<ClsSlide> foreign = NewSlide("Theirs", 0, 0, kOtherUser);
    // A slide owned by another user is refused and keeps id 0.
    EXPECT_FALSE(foreign->SaveWithChange());
    EXPECT_EQ(foreign->id, 0);

    // A folder that does not exist fails the insert on its foreign key.
    ClsPointer<ClsSlide> orphan = NewSlide("Orphan", 999);
    // A failed insert also leaves id 0, so the object can still be saved as new.
    EXPECT_FALSE(orphan->SaveWithChange());
    EXPECT_EQ(orphan->id, 0);

    // A failing change record undoes the update as well.
    ClsPointer<ClsSlide> slide = NewSlide("Kept");
    ASSERT_TRUE(slide->SaveWithChange());
    const int64_t id = slide->id;
    // The trigger aborts every Changes insert, so the next save's change record fails. The checks
    // show the update undone with it, and the id and row counts unchanged.
    ASSERT_TRUE(Sql("CREATE TRIGGER NoChanges BEFORE INSERT ON Changes BEGIN SELECT RAISE(ABORT, 'no'); END"));
    slide->SetContent("Lost edit");
    EXPECT_FALSE(slide->SaveWithChange());
    EXPECT_EQ(slide->id, id);
    EXPECT_EQ(QueryText("SELECT content FROM Slides WHERE id = " + std::to_string(id)), "Kept words");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "1");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "1");
}

TEST_F(SlideStoreTest, MergeDeletesAtMostFiveSlides)
{
    for (int i = 0; i < 6; ++i)
        Store(NewSlide("Local"));
    ClsSlideSet local;
    ASSERT_TRUE(local.Load(""));
    ClsSlideSet incoming;
    // An empty incoming set with delete allowed would remove all six local slides and is refused.
    // Holding one back brings the deletions to five, which is allowed.
    EXPECT_FALSE(local.CanMerge(incoming, kMergeDelete));
    incoming.Add(local.ObjectById(kFirstLocalId));
    EXPECT_TRUE(local.CanMerge(incoming, kMergeDelete));

    ClsPointer<ClsSlide> changed = ClsPointer<ClsSlide>::Make(*local.ObjectById(kFirstLocalId));
    changed->SetContent("Changed");
    ClsSlideSet next;
    next.Add(changed);
    ClsPointer<ClsSlide> arriving = NewSlide("Arriving");
    // An id not present locally is inserted by Merge. Together with the updated slide, that gives
    // 6 + 1 = 7 rows.
    arriving->id = (int64_t{8} << 32) + 1;
    next.Add(arriving);
    ASSERT_TRUE(local.Merge(next, kMergeInsert | kMergeUpdate));
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "7");
    EXPECT_EQ(QueryText("SELECT content FROM Slides WHERE id = " + std::to_string(kFirstLocalId)), "Changed");
}

TEST_F(SlideStoreTest, RequestParametersAreBound)
{
    // Slides 1 to 3: a quoted name in folder 1, a top-level slide with sequence 2, and one of the
    // other user.
    ClsPointer<ClsSlide> quoted = NewSlide("O'Brien's notice", 1);
    Store(quoted);
    Store(NewSlide("Other", 0, 2));
    Store(NewSlide("Theirs", 0, 0, kOtherUser));

    struct Case {
        std::vector<std::pair<const char*, const char*>> parameters;
        bool ok;
        const char* ids;
    };
    // Values are bound rather than spliced: a quote in the name matches literally, while the
    // injection string and a bare "%" match nothing. An empty idFolder selects top-level slides,
    // and several parameters combine, here folder 1 with text "O'B". A non-numeric id or an
    // unknown name is a Bad Request, and no parameters give the user's own two slides.
    const Case cases[] = {
        {{{"name", "O'Brien"}}, true, "1"},
        {{{"name", "x' OR '1'='1"}}, true, ""},
        {{{"name", "%"}}, true, ""},
        {{{"idFolder", ""}}, true, "2"},
        {{{"idFolder", "1"}, {"text", "O'B"}}, true, "1"},
        {{{"sequence", "2"}}, true, "2"},
        {{{"id", "1 OR 1=1"}}, false, ""},
        {{{"colour", "1"}}, false, ""},
        {{}, true, "1 2"},
    };
    for (const Case& c : cases) {
        ClsParameterList parameters;
        std::string text;
        for (const auto& [name, value] : c.parameters) {
            parameters.Append(ClsParameter{name, value});
            text += std::string(name) + "=" + value + " ";
        }
        ClsSlideSet set;
        EXPECT_EQ(set.LoadFromParameters(parameters), c.ok) << text;
        if (c.ok)
            EXPECT_EQ(SetIds(set), c.ids) << text;
        else
            EXPECT_STREQ(set.ErrorText().Text(), "Bad Request") << text;
    }

    // Nobody signed in: the set refuses; the list has no owner restriction.
    SetSignedInUserId(0);
    ClsSlideSet set;
    EXPECT_FALSE(set.LoadFromParameters(ClsParameterList()));
    ClsSlideList list;
    // The list applies no owner filter, so it returns all three slides, including the other
    // user's.
    EXPECT_TRUE(list.LoadFromParameters(ClsParameterList()));
    EXPECT_EQ(list.Count(), 3u);
}

TEST_F(SlideStoreTest, ChangeRowsWithoutSnapshotTakeTheStoredObjects)
{
    // Registers sources so a change row without a stored object can be filled from the current row
    // of its table.
    ClsSlide::RegisterSnapshotSource();
    ClsSlideFolder::RegisterSnapshotSource();
    ClsLinearSong::RegisterSnapshotSource();
    const int64_t ordinary = Store(NewSlide("Ordinary"));
    const int64_t lyric = Store(NewSlide("Lyric"));
    const int64_t song = MakeLyricSlide(lyric);
    // Rows for the ordinary slide and the lyric slide (table 6), shared folder 4 (table 8) and the
    // song (table 9). None of them has an object column.
    const std::string rows[] = {"6, " + std::to_string(ordinary), "6, " + std::to_string(lyric), "8, 4",
                                "9, " + std::to_string(song)};
    int64_t id = 1;
    for (const std::string& row : rows)
        ASSERT_TRUE(Sql("INSERT INTO Changes (id, idTable, idObject, idUser, datetime, change) VALUES (" +
                        std::to_string(id++) + ", " + row + ", 5, '2024-05-01 10:00:00', 0)"));
    ClsChangeList list;
    ASSERT_TRUE(list.Load("", ""));
    std::string names;
    for (const ClsPointer<ClsChange>& change : list)
        names += (names.empty() ? "" : ", ")
                 + std::string(change->object.Get(change->idTable == 9 ? "title" : "name").StringValue().Text());
    // Each snapshot came from the stored object: both slides resolve, folder 4 is "Song Lyrics",
    // and the song's title is "t".
    EXPECT_EQ(names, "Ordinary, Lyric, Song Lyrics, t");
    // Clears the registrations so later tests start without snapshot sources.
    for (int32_t table : {kChangeTableSlides, kChangeTableSlideFolders, kChangeTableSongs})
        ClsChange::SetSnapshotSource(table, nullptr);
}

} // namespace
