/*
 * Tests ClsLyricTiming: a list of lyric pages, each with a time, an optional hide time and a
 * confirmed flag, plus a lead, an end and an enabled flag. A page shows from its time minus the
 * lead until its hide time, the next page or the end. IsValid and PageIndexAt apply these rules
 * against a media length. MergePages carries old timings over to a new list of texts. ReadJson and
 * JsonText convert to and from JSON, and reading folds the lead into the page times. The helpers
 * build timings from PageSpec lists and print each timing as one string per case.
 */
#include "songs/ClsLyricTiming.h"

#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// A spec that gives only text is untimed (-1), has no hide time (-1) and is confirmed.
struct PageSpec {
    const char* text;
    double time = -1;
    double hide = -1;
    bool confirmed = true;
};

ClsLyricTiming MakeTiming(std::initializer_list<PageSpec> pages, double lead = 0, double end = -1)
{
    ClsLyricTiming timing;
    uint64_t i = 0;
    for (const PageSpec& spec : pages) {
        // PageAtGrow extends the list to reach index i, so the pages land in spec order.
        ClsLyricTimingPage& page = timing.PageAtGrow(i++);
        page.text = spec.text;
        page.time = spec.time;
        page.hide = spec.hide;
        page.confirmed = spec.confirmed;
    }
    timing.lead = lead;
    timing.end = end;
    return timing;
}

std::string Number(double value)
{
    char text[32];
    // %g prints whole numbers without a fraction, so the expected strings read 10 and 9.5.
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// "text time [hide] c|-" per page, joined by " | ".
std::string Describe(const ClsLyricTiming& timing)
{
    std::string out;
    for (uint64_t i = 0; i < timing.Count(); ++i) {
        const ClsLyricTimingPage& page = timing.PageAt(i);
        if (i > 0)
            out += " | ";
        out += std::string(page.text.Text()) + " " + Number(page.time);
        if (page.hide != -1)
            out += " h" + Number(page.hide);
        out += page.confirmed ? " c" : " -";
    }
    return out;
}

ClsList<ClsString> Texts(std::initializer_list<const char*> texts)
{
    ClsList<ClsString> list;
    for (const char* text : texts)
        list.Append(ClsString(text));
    return list;
}

ClsJson Parse(const char* text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(text, json, error)) << error.Text();
    return json;
}

// A default timing has no pages, is off, has no lead and has end -1, so it shows no page at any
// time.
TEST(LyricTimingTest, EmptyTimingShowsNothing)
{
    ClsLyricTiming timing;
    EXPECT_EQ(timing.Count(), 0u);
    EXPECT_EQ(timing.end, -1);
    EXPECT_FALSE(timing.enabled);
    EXPECT_EQ(timing.lead, 0);
    EXPECT_FALSE(timing.IsValid(100));
    for (double t : {0.0, 5.0, 99.0})
        EXPECT_EQ(timing.PageIndexAt(t, 100), -1);

    // Reads past the end share one empty page; an untimed page starts at 0.
    const ClsLyricTimingPage& beyond = timing.PageAt(7);
    // With no pages, both reads return one shared empty page that is untimed and unconfirmed.
    EXPECT_EQ(&beyond, &timing.PageAt(0));
    EXPECT_TRUE(beyond.text.IsEmpty());
    EXPECT_EQ(beyond.time, -1);
    EXPECT_EQ(beyond.hide, -1);
    EXPECT_FALSE(beyond.confirmed);
    // PageStart gives 0 both for an index past the end and for a page that has no time.
    EXPECT_EQ(timing.PageStart(3), 0);
    timing.PageAtGrow(0).text = "A";
    EXPECT_EQ(timing.PageStart(0), 0);
}

TEST(LyricTimingTest, PagesSurviveGrowingAndShrinking)
{
    ClsLyricTiming timing;
    for (uint64_t i = 0; i < 40; ++i) {
        ClsLyricTimingPage& page = timing.PageAtGrow(i);
        page.text = ClsString::FromInt64(static_cast<int64_t>(i) * 1000);
        page.time = static_cast<double>(i);
    }
    // Shrinking to 5 and then growing to 9 keeps the first five pages. The four new pages are
    // empty, untimed and unconfirmed, which Describe prints as ' -1 -'.
    timing.ResizePages(5);
    timing.ResizePages(9);
    ASSERT_EQ(timing.Count(), 9u);
    EXPECT_EQ(Describe(timing), "0 0 - | 1000 1 - | 2000 2 - | 3000 3 - | 4000 4 - |  -1 - |  -1 - |  -1 - |  -1 -");
    timing.FreePages();
    EXPECT_EQ(timing.Count(), 0u);
}

TEST(LyricTimingTest, CopiesAreDeepAndAssignTakesOnlyPages)
{
    ClsLyricTiming source = MakeTiming({{"A", 10}, {"B", 20, 25}}, 2, 50);
    source.enabled = true;
    // The copy constructor takes the pages, lead, end and enabled, and shares no page with the
    // source.
    ClsLyricTiming copy(source);
    source.PageAtGrow(0).text = "changed";
    EXPECT_EQ(Describe(copy), "A 10 c | B 20 h25 c");
    EXPECT_EQ(copy.lead, 2);
    EXPECT_EQ(copy.end, 50);
    EXPECT_TRUE(copy.enabled);

    ClsLyricTiming target = MakeTiming({{"Z", 1}}, 0.5, 30);
    // Assign replaces only the pages, so the target keeps lead 0.5, end 30 and enabled false.
    // Assigning a timing to itself keeps its two pages.
    target.Assign(copy);
    EXPECT_EQ(Describe(target), "A 10 c | B 20 h25 c");
    EXPECT_EQ(target.lead, 0.5);
    EXPECT_EQ(target.end, 30);
    EXPECT_FALSE(target.enabled);
    target.Assign(target);
    EXPECT_EQ(target.Count(), 2u);
}

struct ValidityCase {
    const char* name;
    ClsLyricTiming timing;
    double mediaLength;
    bool valid;
};

TEST(LyricTimingTest, ValidityRules)
{
    // Validity needs a media length above 0, every page timed and confirmed, times that never go
    // back, and a lead from 0 to 5. The end must be -1, meaning the media length, or lie within
    // the media after every page time. A hide must fall after its page's start and no later than
    // the next start, and the last page's hide must fall before the end. A start is the time minus
    // the lead: with lead 2, the page at 4 starts at 2, so a hide at 3 is valid.
    const ValidityCase cases[] = {
        {"timed and confirmed", MakeTiming({{"A", 0}, {"B", 10}, {"C", 20}}), 30, true},
        {"no media length", MakeTiming({{"A", 0}}), 0, false},
        {"end -1 is the media length", MakeTiming({{"A", 0}, {"B", 29}}, 0, -1), 30, true},
        {"any other negative end", MakeTiming({{"A", 0}}, 0, -2), 30, false},
        {"end beyond the media", MakeTiming({{"A", 0}}, 0, 31), 30, false},
        {"end before a page", MakeTiming({{"A", 0}, {"B", 20}}, 0, 20), 30, false},
        {"lead of 5", MakeTiming({{"A", 0}, {"B", 10}}, 5), 30, true},
        {"lead above 5", MakeTiming({{"A", 0}}, 5.5), 30, false},
        {"negative lead", MakeTiming({{"A", 0}}, -1), 30, false},
        {"unconfirmed page", MakeTiming({{"A", 0}, {"B", 10, -1, false}}), 30, false},
        {"untimed page", MakeTiming({{"A", 0}, {"B", -1}}), 30, false},
        {"times going back", MakeTiming({{"A", 10}, {"B", 5}}), 30, false},
        {"equal times", MakeTiming({{"A", 10}, {"B", 10}}), 30, true},
        {"hide between pages", MakeTiming({{"A", 0, 8}, {"B", 10}}), 30, true},
        {"hide at the next start", MakeTiming({{"A", 0, 10}, {"B", 10}}), 30, true},
        {"hide after the next start", MakeTiming({{"A", 0, 11}, {"B", 10}}), 30, false},
        {"hide at its own start", MakeTiming({{"A", 5, 5}}), 30, false},
        {"hide at the end", MakeTiming({{"A", 5, 30}}), 30, false},
        {"hide of the last page", MakeTiming({{"A", 0}, {"B", 10, 29}}), 30, true},
        {"hide compares with the start", MakeTiming({{"A", 4, 3}}, 2), 30, true},
    };
    for (const ValidityCase& c : cases)
        EXPECT_EQ(c.timing.IsValid(c.mediaLength), c.valid) << c.name;
}

struct PositionCase {
    double t;
    int32_t page;
};

TEST(LyricTimingTest, PageAtPosition)
{
    // Out of order on purpose: B and C share a start, D is unconfirmed, E lies past
    // the media, F hides at 12.
    ClsLyricTiming timing = MakeTiming({{"A", 2},
                                        {"C", 6},
                                        {"B", 6},
                                        {"D", 8, -1, false},
                                        {"F", 10, 12},
                                        {"E", 45},
                                        {"G", 14}},
                                       1, 20);
    // With lead 1, A at 2 shows from 1. C and B both start at 5, and B, later in the list at index
    // 2, wins. D is unconfirmed and skipped, so 7.5 still shows B. F starts at 9 and hides at 12,
    // which the lead does not move. E at 45 lies beyond the 40-second media and is skipped, so G
    // shows from 13 until the end at 20.
    const PositionCase cases[] = {
        {0, -1}, {0.99, -1}, {1, 0},  {4.9, 0},  {5, 2},    {7.5, 2},   {9, 4},
        {11.9, 4}, {12, -1}, {12.5, -1}, {13, 6}, {19.9, 6}, {20, -1}, {25, -1},
    };
    for (const PositionCase& c : cases)
        EXPECT_EQ(timing.PageIndexAt(c.t, 40), c.page) << "t = " << c.t;

    // Without an end the media length is the limit; a lead outside 0 to 5 stops all.
    timing.end = -1;
    // With end -1 the media length is the limit: 39 still shows G, 40 does not, and a zero media
    // length shows nothing.
    EXPECT_EQ(timing.PageIndexAt(39, 40), 6);
    EXPECT_EQ(timing.PageIndexAt(40, 40), -1);
    EXPECT_EQ(timing.PageIndexAt(5, 0), -1);
    timing.lead = 6;
    EXPECT_EQ(timing.PageIndexAt(10, 40), -1);
}

struct MergeCase {
    const char* name;
    ClsLyricTiming old;
    ClsList<ClsString> texts;
    bool changed;
    const char* result;
};

TEST(LyricTimingTest, MergePages)
{
    // New texts are compared after whitespace is collapsed, old texts as stored. Unchanged pages
    // keep their time, hide and confirmation. A page whose text changed in place keeps the old
    // time but loses its confirmation. Pages added between kept ones are spread evenly: X and Y
    // between A at 10 and D at 40 land on 20 and 30. A new first page has nothing before it and
    // stays untimed. An old text that appears twice loses its confirmation.
    const MergeCase cases[] = {
        {"same texts", MakeTiming({{"A", 10}, {"B", 20, 25, false}}), Texts({"A", "B"}), false,
         "A 10 c | B 20 h25 -"},
        {"same texts after normalising", MakeTiming({{"Amazing grace how sweet", 10}}),
         Texts({"  Amazing\r\ngrace  how\tsweet\t"}), false, "Amazing grace how sweet 10 c"},
        {"empty list", MakeTiming({{"A", 10}}), Texts({}), true, ""},
        {"a changed page takes the old time unconfirmed",
         MakeTiming({{"A", 10}, {"B", 20}, {"C", 30}, {"D", 40}}), Texts({"A", "X", "C", "D"}), true,
         "A 10 c | X 20 - | C 30 c | D 40 c"},
        {"inserted pages are spread", MakeTiming({{"A", 10}, {"D", 40}}), Texts({"A", "X", "Y", "D"}), true,
         "A 10 c | X 20 - | Y 30 - | D 40 c"},
        {"repeated text loses its confirmation", MakeTiming({{"A", 10}, {"B", 20}, {"B", 30}, {"C", 40}}),
         Texts({"A", "B", "C"}), true, "A 10 c | B 20 - | C 40 c"},
        {"unique texts keep their pages in the middle",
         MakeTiming({{"A", 10}, {"B", 20, 22}, {"C", 30}, {"D", 40}, {"E", 60}}), Texts({"A", "C", "Q", "B", "E"}),
         true, "A 10 c | C 30 c | Q 40 - | B 50 - | E 60 c"},
        {"appended pages are spread to the end", MakeTiming({{"A", 10}}, 0, 40), Texts({"A", "B", "C"}), true,
         "A 10 c | B 20 - | C 30 -"},
        {"appended pages reach the media length", MakeTiming({{"A", 10}}), Texts({"A", "B"}), true,
         "A 10 c | B 55 -"},
        {"a new first page stays untimed", MakeTiming({{"B", 20}}), Texts({"X", "B"}), true, "X -1 - | B 20 c"},
        {"a new page replaces an untimed one", MakeTiming({{"A", 10}, {"B", -1, -1, false}}), Texts({"A", "Z"}), true,
         "A 10 c | Z 55 -"},
        {"into an empty timing", ClsLyricTiming(), Texts({"A", "B"}), true, "A -1 - | B -1 -"},
        {"old texts compare as stored", MakeTiming({{"A  B", 10}}), Texts({"A  B"}), true, "A B 10 -"},
    };
    for (const MergeCase& c : cases) {
        ClsLyricTiming timing = c.old;
        timing.enabled = true;
        timing.lead = 1.5;
        // Every case starts with lead 1.5 and enabled on, and these must survive along with the
        // end. Appended pages spread up to the end, 20 and 30 before an end of 40. Without an end
        // they stop at the media length of 100, so one page after A at 10 lands on the midpoint,
        // 55.
        EXPECT_EQ(timing.MergePages(c.texts, 100), c.changed) << c.name;
        EXPECT_EQ(Describe(timing), c.result) << c.name;
        EXPECT_TRUE(timing.enabled) << c.name;
        EXPECT_EQ(timing.lead, 1.5) << c.name;
        EXPECT_EQ(timing.end, c.old.end) << c.name;
    }
}

struct ReadCase {
    const char* name;
    const char* json;
    const char* pages;
    double lead;
    double end;
    bool enabled;
};

TEST(LyricTimingTest, ReadJsonFoldsTheLead)
{
    // The lead is subtracted from each page time, never going below 0, and then set to 0: lead 2
    // takes 1.5 to 0. With no version and no lead, times move back one second, 10 to 9. Hide times
    // are not moved. A page may not start before the previous page's hide, so B, moved from 10 to
    // 9, stays at 9.5. Numeric strings are read for version, lead and enabled but not for time or
    // end, and a number as text reads as '42'.
    const ReadCase cases[] = {
        {"version 1 with lead 2", R"({"version":1,"lead":2,"pages":[{"text":"A","time":1.5,"confirmed":true}]})",
         "A 0 c", 0, -1, false},
        {"older version clamps", R"({"lead":2,"pages":[{"text":"A","time":1.5,"confirmed":true}]})", "A 0 c", 0, -1,
         false},
        {"older version shows a second early", R"({"pages":[{"text":"A","time":10,"confirmed":1}]})", "A 9 c", 0, -1,
         false},
        {"an empty page keeps its time", R"({"pages":[{"text":"","time":10}]})", " 10 -", 0, -1, false},
        {"not before a blank page before it",
         R"({"lead":1,"pages":[{"text":"","time":10.5},{"text":"B","time":11}]})", " 9.5 - | B 9.5 -", 0, -1, false},
        {"not before the page before it goes",
         R"({"pages":[{"text":"A","time":4,"hide":9.5},{"text":"B","time":10}]})", "A 3 h9.5 - | B 9.5 -", 0, -1,
         false},
        {"version 1 shifts by the lead only",
         R"({"version":"1","lead":1,"end":90,"enabled":"true","pages":[{"text":"A","time":5,"hide":7}]})",
         "A 4 h7 -", 0, 90, true},
        {"untimed pages stay untimed", R"({"version":1,"lead":3,"pages":[{"text":"A","time":-1}]})", "A -1 -", 0, -1,
         false},
        {"values of other kinds", R"({"version":1,"end":"12","pages":[{"text":42,"time":"3","hide":true}]})",
         "42 -1 -", 0, -1, false},
        {"no page array keeps the lead", R"({"version":1,"lead":"2.5","enabled":2,"pages":{}})", "", 2.5, -1, true},
        {"not an object", "[1,2]", "", 0, -1, false},
    };
    for (const ReadCase& c : cases) {
        // The starting page, lead 4 and end 7 must all be replaced by every read, even of input
        // that is not an object. When there is no page array, the read lead stays unfolded.
        ClsLyricTiming timing = MakeTiming({{"old", 1}}, 4, 7);
        timing.ReadJson(Parse(c.json));
        EXPECT_EQ(Describe(timing), c.pages) << c.name;
        EXPECT_EQ(timing.lead, c.lead) << c.name;
        EXPECT_EQ(timing.end, c.end) << c.name;
        EXPECT_EQ(timing.enabled, c.enabled) << c.name;
    }
}

// JsonText writes version 1 as an integer, and lead, end and times as reals even when whole, with
// no space after colons or commas. Reading that back gives the same pages, end and enabled.
// Writing again gives the same text, since a lead of 0 moves no time.
TEST(LyricTimingTest, JsonTextReadsBackUnchanged)
{
    ClsLyricTiming timing = MakeTiming({{"Amazing \"grace\"", 0.25}, {"", 10, 12.5, false}, {"B", 20}}, 0, 95.5);
    timing.enabled = true;
    ClsString text;
    timing.JsonText(text);
    ClsJson json = Parse(text.Text());
    EXPECT_EQ(json.Get("version").Kind(), JsonKind::Integer);
    EXPECT_EQ(json.Get("version").IntegerValue(), 1);
    EXPECT_EQ(json.Get("lead").Kind(), JsonKind::Real);
    EXPECT_EQ(json.Get("end").Kind(), JsonKind::Real);
    EXPECT_EQ(json.Get("pages").Element(1).Get("time").Kind(), JsonKind::Real);
    EXPECT_LT(text.FindText(": "), 0) << text.Text();
    EXPECT_LT(text.FindText(", "), 0) << text.Text();

    ClsLyricTiming read;
    read.ReadJson(json);
    EXPECT_EQ(Describe(read), Describe(timing));
    EXPECT_EQ(read.end, 95.5);
    EXPECT_TRUE(read.enabled);
    ClsString again;
    EXPECT_STREQ(read.JsonText(again).Text(), text.Text());
}

} // namespace
