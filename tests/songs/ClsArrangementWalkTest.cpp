/*
 * Tests walking an arrangement's entries through the song's state machine. From the initial state,
 * each entry's section picks the transition to the next state. FollowsTransitions asks whether a
 * whole order is accepted. LyricsText and PageTexts gather the pages of the states reached, using
 * an entry's own page wherever it overrides a state. The song has states A to D and the sections
 * Intro, Verse, Chorus and End (Soft).
 */
#include "ArrangementTestSupport.h"

#include <string>
#include <vector>

namespace {

TEST_F(ArrangementTest, FollowsTransitionsAsATable)
{
    const struct {
        std::vector<int64_t> order;
        bool follows;
    } cases[] = {
        {{}, false},                             // the initial state can go on
        {{kVerse, kEnd}, true},                  // A -> C (highest sequence) -> D
        {{kVerse, kVerse, kChorus, kEnd}, true}, // A -> C -> B -> C -> D
        {{kChorus}, false},                      // A has no transition into Chorus
        {{kVerse}, false},                       // C still has transitions
        {{kVerse, kEnd, kVerse}, false},         // nothing follows the end
        {{kIntro, kEnd}, false},
        {{kVerse, 999}, false},                  // an entry without a linked section
    };
    for (const auto& c : cases) {
        ClsPointer<ClsArrangement> arrangement = MakeArrangement(song, {});
        ClsArrangementSectionList order;
        // Each entry comes from its own one-entry arrangement, so it is linked to its section
        // while the arrangement being tested holds none.
        for (int64_t id : c.order) {
            ClsPointer<ClsArrangement> one = MakeArrangement(song, {id});
            order.Append(one->sections.Head()->value);
        }
        EXPECT_EQ(arrangement->FollowsTransitions(order), c.follows) << order.Count();
    }
}

// Step returns the state that the section's transition leads to and keeps no memory between calls.
// A null state, a null entry, a missing transition or an entry not linked to its section all give
// null.
TEST_F(ArrangementTest, StepTakesTheLastTargetAndNeedsALinkedSection)
{
    ClsPointer<ClsArrangement> arrangement = MakeArrangement(song, {kVerse, kChorus});
    ClsPointer<ClsState> initial = song->InitialState();
    ASSERT_EQ(initial->id, kStateA);
    const ClsArrangementSection* verse = arrangement->sections.Head()->value.Get();
    const ClsArrangementSection* chorus = arrangement->sections.Tail()->value.Get();
    EXPECT_EQ(ClsArrangement::Step(initial, verse)->id, kStateC);
    EXPECT_EQ(ClsArrangement::Step(initial, verse)->id, kStateC); // no memory of earlier steps
    EXPECT_FALSE(ClsArrangement::Step(initial, chorus));
    EXPECT_FALSE(ClsArrangement::Step(ClsPointer<ClsState>(), verse));
    EXPECT_FALSE(ClsArrangement::Step(initial, nullptr));
    ClsArrangementSection unlinked;
    unlinked.idSection = kVerse;
    EXPECT_FALSE(ClsArrangement::Step(initial, &unlinked));
}

// Without states there is no initial state, so no order can follow, not even an empty one.
TEST_F(ArrangementTest, SongWithoutStatesNeverFollows)
{
    ClsPointer<ClsArrangement> arrangement = MakeArrangement(ClsPointer<ClsStructuredSong>::Make(), {});
    EXPECT_FALSE(arrangement->FollowsTransitions(ClsArrangementSectionList()));
    ClsArrangement noSong;
    EXPECT_FALSE(noSong.FollowsTransitions(ClsArrangementSectionList()));
}

// Verse, Verse (with a page of its own for B), Chorus, End (Soft).
ClsPointer<ClsArrangement> LyricsFixture(const ClsPointer<ClsStructuredSong>& song)
{
    ClsPointer<ClsArrangement> arrangement = MakeArrangement(song, {kVerse, kVerse, kChorus, kEnd});
    ClsArrangementSection& second = *arrangement->sections.Head()->next->value;
    // The walk for this Verse never reaches D, so the override for D must not appear in any
    // output.
    second.overriddenPages.Append(MakeOverride(kStateB, "Over [%5]ride", 0));
    second.overriddenPages.Append(MakeOverride(kStateD, "never used", 0));
    return arrangement;
}

// Lyrics drop chord marks and blank pages and collapse the spacing, so the C page becomes 'Glory'
// and 'be to God' on two lines. Each entry starts with its section name in parentheses and ends
// with a blank line.
TEST_F(ArrangementTest, LyricsTextGolden)
{
    ClsPointer<ClsArrangement> arrangement = LyricsFixture(song);
    EXPECT_EQ(std::string(arrangement->LyricsText().Text()),
              "(Verse)\nGlory\nbe to God\n\n"
              "(Verse)\nOver ride\n\n"
              "(Chorus)\nGlory\nbe to God\n\n"
              "(End (Soft))\nAmen\n\n");
    EXPECT_FALSE(log.Contains("Get lyrics failed"));
}

TEST_F(ArrangementTest, LyricsTextSkipsEmptySectionsAndGoesOnAfterAFailedStep)
{
    // Chorus fails from A and is logged, and the walk goes on from A. The next Verse reaches C,
    // whose blank override writes nothing. The last Verse moves on to B, whose override holds only
    // chord marks, so the whole text is empty.
    ClsPointer<ClsArrangement> arrangement = MakeArrangement(song, {kChorus, kVerse, kVerse});
    // A blank override for C replaces its pages, so the second entry writes nothing.
    arrangement->sections.Head()->next->value->overriddenPages.Append(MakeOverride(kStateC, "   ", 0));
    arrangement->sections.Tail()->value->overriddenPages.Append(MakeOverride(kStateB, "[%1][%2]", 0));
    EXPECT_EQ(std::string(arrangement->LyricsText().Text()), "");
    EXPECT_TRUE(log.Contains("Get lyrics failed: Walk Song A\n"));

    // An arrangement with a song but no entries has empty lyrics and no page texts.
    ClsArrangement empty;
    empty.song = song;
    EXPECT_TRUE(empty.LyricsText().IsEmpty());
    EXPECT_EQ(empty.PageTexts().Count(), 0u);
}

std::vector<std::string> Texts(const ClsList<ClsString>& list)
{
    std::vector<std::string> texts;
    for (const ClsString& text : list)
        texts.emplace_back(text.Text());
    return texts;
}

// PageTexts keep each page's raw text, chord codes, spacing and the blank ' ' page included. The
// list is gathered on the first call, so changing D's page afterwards doesn't change it. A copy
// made with CopyFrom gathers the pages afresh and sees the change.
TEST_F(ArrangementTest, PageTextsGoldenAndGatheredOnce)
{
    ClsPointer<ClsArrangement> arrangement = LyricsFixture(song);
    const std::vector<std::string> expected = {
        "Bless", "more", "[%3]Glory   \n\n  be to God", " ",          // Verse: B and C
        "Over [%5]ride", "[%3]Glory   \n\n  be to God", " ",          // Verse with B's page replaced
        "[%3]Glory   \n\n  be to God", " ",                           // Chorus: C
        "Amen"};                                                      // End: D
    EXPECT_EQ(Texts(arrangement->PageTexts()), expected);
    song->states.ObjectById(kStateD)->pages.Head()->value->lyrics = "changed";
    EXPECT_EQ(Texts(arrangement->PageTexts()), expected); // gathered on the first call only
    ClsArrangement copy;
    copy.CopyFrom(*arrangement);
    EXPECT_EQ(Texts(copy.PageTexts()).back(), "changed");
}

// Times 20 and 13 pick the state's pages starting at or before them, and 31 picks the override at
// 30. With firstIfNone set, time 0 gives the override. The override for state 51 never appears,
// and index 5 lies past the end and gives empty text.
TEST_F(ArrangementTest, SectionPageLookups)
{
    ClsPointer<ClsState> state = ClsPointer<ClsState>::Make();
    state->id = 50;
    for (double offset : {0.0, 12.0, 20.0}) {
        ClsPointer<ClsPage> page = MakeOverride(50, "", offset);
        page->lyrics.Format("state %d", static_cast<int>(offset));
        state->pages.Append(page);
    }
    ClsArrangementSection entry;
    entry.overriddenPages.Append(MakeOverride(51, "other state", 0));
    entry.overriddenPages.Append(MakeOverride(50, "override 30", 30));
    const struct {
        bool firstIfNone;
        double seconds;
        const char* text;
    } at[] = {{true, 0, "override 30"}, {false, 20, "state 20"}, {false, 13, "state 12"}, {false, 31, "override 30"}};
    for (const auto& c : at)
        EXPECT_EQ(std::string(entry.PageTextAt(state, c.firstIfNone, c.seconds).Text()), c.text) << c.seconds;
    EXPECT_EQ(std::string(entry.PageTextByIndex(state, 0).Text()), "override 30");
    EXPECT_EQ(std::string(entry.PageTextByIndex(state, 1).Text()), "state 12");
    EXPECT_EQ(std::string(entry.PageTextByIndex(state, 5).Text()), "");

    ClsPointer<ClsArrangement> arrangement = LyricsFixture(song);
    EXPECT_EQ(std::string(arrangement->sections.Head()->value->LyricsText().Text()), "[%3]Glory   \n\n  be to God");
    EXPECT_EQ(std::string(arrangement->sections.Head()->next->value->LyricsTextAt(0).Text()), "[%3]Glory   \n\n  be to God");
    EXPECT_TRUE(ClsArrangementSection().LyricsText().IsEmpty());
}

// ReadJson leaves members it isn't given, so the overrides set earlier keep 2 and 1. Values 5 and
// -1 then read as 0.
TEST_F(ArrangementTest, SectionJsonAndCopy)
{
    ClsArrangementSection entry;
    entry.fullTrackOverride = 2;
    entry.acousticOverride = 1;
    ASSERT_TRUE(entry.ReadJson(ParseJson(R"({"id": 4, "name": "X"})")));
    EXPECT_FALSE(entry.playVocals);
    EXPECT_EQ(entry.fullTrackOverride, 2);
    EXPECT_EQ(entry.acousticOverride, 1);
    ASSERT_TRUE(entry.ReadJson(ParseJson(R"({"fullTrackOverride": 5, "acousticOverride": -1, "playVocals": true,
        "overriddenPages": [{"id": 7, "idState": 3, "lyrics": "L", "offset": 2}]})")));
    EXPECT_EQ(entry.fullTrackOverride, 0);
    EXPECT_EQ(entry.acousticOverride, 0);
    ClsJson written;
    entry.WriteJson(written);
    EXPECT_TRUE(written.Get("id").IsNull());
    EXPECT_TRUE(written.Get("playVocals").ToBool());
    EXPECT_EQ(written.Get("fullTrackOverride").ToInt64(), 0);
    ASSERT_EQ(written.Get("overriddenPages").Size(), 1u);
    EXPECT_EQ(written.Get("overriddenPages").Element(0).Get("id").ToInt64(), 7);
    // The written object has nine members and keeps each overriding page with its own id.
    EXPECT_EQ(written.MemberCount(), 9u);

    entry.section = song->sections.Head()->value;
    ClsArrangementSection copy;
    // Assignment copies the overriding pages, so editing the copy's page leaves the original
    // unchanged. The linked section is shared, and Differs sees the edited lyric.
    copy = entry;
    copy.overriddenPages.Head()->value->lyrics = "edited";
    EXPECT_EQ(std::string(entry.overriddenPages.Head()->value->lyrics.Text()), "L");
    EXPECT_EQ(copy.section.Get(), entry.section.Get());
    EXPECT_TRUE(copy.Differs(entry));
}

} // namespace
