/*
 * Tests the calendar types: ClsDayNumber maps a signed day count to a Gregorian date and back,
 * ClsTimeOfDay holds a count of seconds that may run past one day, and ClsDateTime pairs the two
 * for parsing, text, OLE-style doubles, comparison and strftime-style formatting. The helpers
 * split counts into plain year-month-day triples and work out month lengths on their own, so the
 * round-trip test does not depend on the code under test. The tests that print offsets change the
 * process TZ through ScopedTimeZone. The clock test installs a fake calendar-time source and must
 * set it back to nullptr before it ends.
 */
#include "foundation/ClsDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Plain holder for a split date; the field types match the out parameters that Split fills.
struct Ymd {
    int16_t year;
    uint16_t month;
    uint16_t day;
};

Ymd SplitCount(int32_t count)
{
    // Value-initialised, so every field starts at zero.
    Ymd out{};
    ClsDayNumber::FromCount(count).Split(out.year, out.month, out.day);
    return out;
}

bool IsLeap(int year)
{
    // Gregorian rule: 1900 is divisible by 100 but not by 400, so it is not a leap year; 2000 is
    // divisible by 400, so it is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int MonthLength(int year, int month)
{
    static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is 1-based and is not range-checked, so callers must pass 1 to 12. For example,
    // February 2024 gives 29 and February 1900 gives 28.
    return month == 2 && IsLeap(year) ? 29 : kLengths[month - 1];
}

// Sets the time-zone rules for one test and puts the old ones back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // m_hadOld separates an unset TZ from a set one, so the destructor can unset it instead of
        // writing a value back.
        const char* old = getenv("TZ");
        m_hadOld = old != nullptr;
        // getenv's pointer may not survive the setenv below, so the text is copied into m_old
        // first.
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library read TZ again; without it, local-time calls could keep the old
        // rules.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        // Reloads the restored rules, so later tests see the zone they started with.
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

// UK rules written out, so the test needs no time-zone database.
constexpr const char* kLondon = "GMT0BST,M3.5.0/1,M10.5.0";

// Returned by FakeCalendarTime at every call once that function is installed as the source, so a
// test can change the time after installing it.
time_t g_fakeCalendarTime = 0;
time_t FakeCalendarTime() { return g_fakeCalendarTime; }

} // namespace

// Count 1 is 1899-12-31, so the walk starts there. Each later count must be the following calendar
// day, up to 32767-12-31 at kMaxDayCount.
TEST(ClsDayNumberTest, SplitAndFromYmdRoundTripOverTheWholeRangeDayByDay)
{
    // Each count must split into the day after the previous count's date, by the
    // Gregorian rules checked here independently, and build back into itself.
    Ymd previous = SplitCount(1);
    ASSERT_EQ(previous.year, 1899);
    ASSERT_EQ(previous.month, 12);
    ASSERT_EQ(previous.day, 31);
    // Visits every count in the range; on failure, FAIL() returns from the test at the first
    // mismatch instead of reporting millions of them.
    for (int32_t count = 2; count <= ClsDayNumber::kMaxDayCount; ++count) {
        Ymd next{previous.year, previous.month, static_cast<uint16_t>(previous.day + 1)};
        // Rolls over at the month's end using the independent MonthLength; for example, 2024-02-29
        // plus one day becomes 2024-03-01.
        if (next.day > MonthLength(previous.year, previous.month)) {
            next.day = 1;
            next.month = static_cast<uint16_t>(previous.month + 1);
            if (next.month > 12) {
                next.month = 1;
                next.year = static_cast<int16_t>(previous.year + 1);
            }
        }
        Ymd got = SplitCount(count);
        if (got.year != next.year || got.month != next.month || got.day != next.day) {
            FAIL() << "count " << count << " split into " << got.year << "-" << got.month << "-" << got.day;
        }
        // Checks the reverse direction on the same date, so Split and FromYmd must agree
        // everywhere.
        if (ClsDayNumber::FromYmd(got.year, got.month, got.day).Count() != count)
            FAIL() << "count " << count << " did not build back";
        previous = got;
    }
    EXPECT_EQ(previous.year, 32767);
    EXPECT_EQ(previous.month, 12);
    EXPECT_EQ(previous.day, 31);
}

TEST(ClsDayNumberTest, AgreesWithPythonsCalendar)
{
    // The script path comes from the build-defined LUMENARY_TEST_DATA_DIR, and the script's output
    // is read as lines of six integers.
    std::string command = std::string("python3 ") + LUMENARY_TEST_DATA_DIR + "/day_numbers.py";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int count, year, month, day, weekday, yearDay;
    int lines = 0;
    // Reading stops at the first line that does not match all six fields, such as at end of
    // output.
    while (fscanf(pipe, "%d %d %d %d %d %d", &count, &year, &month, &day, &weekday, &yearDay) == 6) {
        ++lines;
        Ymd got = SplitCount(count);
        ASSERT_EQ(got.year, year) << count;
        ASSERT_EQ(got.month, month) << count;
        ASSERT_EQ(got.day, day) << count;
        ClsDayNumber built = ClsDayNumber::FromYmd(static_cast<int16_t>(year), static_cast<uint16_t>(month),
                                                   static_cast<uint16_t>(day));
        ASSERT_EQ(built.Count(), count);
        char expected[32];
        // Formats the script's weekday and day-of-year the way %w and %j print them, with the day
        // of year zero-padded to three digits.
        snprintf(expected, sizeof expected, "%d %03d", weekday, yearDay);
        ASSERT_STREQ(built.Format("%w %j").Text(), expected) << count;
    }
    // pclose returns the script's exit status, and zero means it ran to the end.
    EXPECT_EQ(pclose(pipe), 0);
    // Without this check, a script that printed nothing would let the test pass with no
    // comparisons made.
    EXPECT_GT(lines, 100000);
}

TEST(ClsDayNumberTest, FromYmdTable)
{
    struct Case {
        int16_t year;
        uint16_t month;
        uint16_t day;
        int32_t count;
    } cases[] = {
        {1899, 12, 30, 0},
        {1899, 12, 31, 1},
        {1900, 1, 1, 2},
        {1900, 2, 28, 60},
        {1900, 3, 1, 61},
        {2000, 2, 29, 36585},
        {2024, 1, 1, 45292},
        {9999, 12, 31, 2958465},
        {32767, 12, 31, ClsDayNumber::kMaxDayCount},
        {1, 1, 1, -693593},
        // A day past the month's end counts on.
        {2024, 2, 30, 45352},
        {2024, 1, 32, 45323},
        // No date.
        {0, 1, 1, 0},
        {-5, 1, 1, 0},
        {2024, 0, 1, 0},
        {2024, 1, 0, 0},
        {2024, 13, 1, 0},
        {2024, 65535, 1, 0},
    };
    // Count 0 is 1899-12-30, which is also the null value. 1900-02-28 is 60 and 1900-03-01 is 61,
    // so there is no 1900-02-29. Days past the month's end carry on: 2024-02-01 is 45323, and
    // February 2024 has 29 days, so 2024-02-30 is 45352, the same as March 1. A year below 1, or a
    // month outside 1 to 12, gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(ClsDayNumber::FromYmd(c.year, c.month, c.day).Count(), c.count)
            << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(ClsDayNumber::FromYmd(2024, 2, 30), ClsDayNumber::FromYmd(2024, 3, 1));
    EXPECT_EQ(ClsDayNumber::FromYmd(2024, 1, 32), ClsDayNumber::FromYmd(2024, 2, 1));
}

TEST(ClsDayNumberTest, CountsOutsideTheRangeSplitIntoZeros)
{
    // Split yields all zeros for count 0, for negative counts (including -693593, which FromYmd
    // gives for 0001-01-01) and for counts past kMaxDayCount.
    for (int32_t count : {0, -1, -693593, INT32_MIN, ClsDayNumber::kMaxDayCount + 1, INT32_MAX}) {
        Ymd got = SplitCount(count);
        EXPECT_EQ(got.year, 0) << count;
        EXPECT_EQ(got.month, 0) << count;
        EXPECT_EQ(got.day, 0) << count;
    }
}

TEST(ClsDayNumberTest, ComparesAsSignedCounts)
{
    // Comparison works on signed counts, so -3 comes before 5. Only count 0 is null, so a negative
    // count is not null.
    ClsDayNumber a = ClsDayNumber::FromCount(-3), b = ClsDayNumber::FromCount(5);
    EXPECT_TRUE(a.IsBefore(b));
    EXPECT_TRUE(b.IsAfter(a));
    EXPECT_TRUE(b.IsAtOrAfter(b));
    EXPECT_FALSE(a.IsAtOrAfter(b));
    EXPECT_TRUE(a.Differs(b));
    EXPECT_FALSE(a.IsNull());
    a.Assign(b);
    EXPECT_TRUE(a.Equals(b));
    a.Clear();
    EXPECT_TRUE(a.IsNull());
}

TEST(ClsDayNumberTest, ParseReadsDateTextOnly)
{
    struct Case {
        const char* text;
        int32_t count;
    } cases[] = {
        {"", 0},
        {"2024-01-01", 45292},
        {"2024-1-1", 45292},
        {"2024-5-7", ClsDayNumber::FromYmd(2024, 5, 7).Count()},
        {"2024-01-01 10:00:00", 45292},
        {"2024-01", 0},
        {"2024", 0},
        {"2024-13-01", 0},
        {"abc", 0},
    };
    // Parse needs all three date fields, accepts one-digit fields and ignores a time part after
    // them. Text that is incomplete or has a month of 13 gives count 0.
    for (const Case& c : cases)
        EXPECT_EQ(ClsDayNumber::Parse(c.text).Count(), c.count) << c.text;
}

TEST(ClsDayNumberTest, FormatPrintsTheStoredDate)
{
    // Null and negative counts format to empty text rather than to zero fields.
    EXPECT_STREQ(ClsDayNumber().Format("%Y-%m-%d").Text(), "");
    EXPECT_STREQ(ClsDayNumber::FromCount(-10).Format("%Y-%m-%d").Text(), "");
    // A bare date prints its time fields as zero.
    EXPECT_STREQ(ClsDayNumber::FromYmd(2024, 7, 1).Format("%A %Y-%m-%d %H:%M").Text(), "Monday 2024-07-01 00:00");
    // 1900-03-01 is day 060 of 1900, because 1900 has no February 29.
    EXPECT_STREQ(ClsDayNumber::FromYmd(1900, 3, 1).Format("%a %j").Text(), "Thu 060");
}

TEST(ClsTimeOfDayTest, HmsAndSplit)
{
    EXPECT_EQ(ClsTimeOfDay::FromHms(1, 2, 3).Seconds(), 3723);
    // FromHms neither wraps nor range-checks; 25:61:61 is kept as its total seconds.
    EXPECT_EQ(ClsTimeOfDay::FromHms(25, 61, 61).Seconds(), 25 * 3600 + 61 * 60 + 61);
    struct Case {
        int32_t seconds;
        uint16_t h, m, s;
    } cases[] = {
        {0, 0, 0, 0},
        {3723, 1, 2, 3},
        {86399, 23, 59, 59},
        {86400, 24, 0, 0},
        {90061, 25, 1, 1},
    };
    for (const Case& c : cases) {
        uint16_t h, m, s;
        // Split does not wrap at a day: 86400 gives 24:00:00, and 90061 = 25*3600 + 60 + 1 gives
        // 25:01:01.
        ClsTimeOfDay::FromSeconds(c.seconds).Split(h, m, s);
        EXPECT_EQ(h, c.h) << c.seconds;
        EXPECT_EQ(m, c.m) << c.seconds;
        EXPECT_EQ(s, c.s) << c.seconds;
    }
}

TEST(ClsDateTimeTest, DefaultIsNullAndNullDependsOnTheDateOnly)
{
    ClsDateTime value;
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.Time().Seconds(), 0);
    // A null date makes the whole value null and its text empty, even with a non-zero time.
    value = ClsDateTime::FromDateAndTime(ClsDayNumber(), ClsTimeOfDay::FromSeconds(500));
    EXPECT_TRUE(value.IsNull());
    EXPECT_STREQ(value.ToText().Text(), "");
    // A non-null date with a zero time is not null.
    value = ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(1), ClsTimeOfDay());
    EXPECT_FALSE(value.IsNull());
    value.Clear();
    EXPECT_TRUE(value.IsNull());
}

TEST(ClsDateTimeTest, ToText)
{
    EXPECT_STREQ(ClsDateTime().ToText().Text(), "");
    // Count 45292 is 2024-01-01, and 3723 seconds is 1*3600 + 2*60 + 3, so the text ends 01:02:03.
    ClsDateTime value = ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(45292), ClsTimeOfDay::FromSeconds(3723));
    EXPECT_STREQ(value.ToText().Text(), "2024-01-01 01:02:03");
    // A negative count is not null, so ToText prints text, but Split gives zeros, so every date
    // field is 0000-00-00.
    value = ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(-4), ClsTimeOfDay());
    EXPECT_STREQ(value.ToText().Text(), "0000-00-00 00:00:00");
    // A five-digit year is printed in full rather than cut to four digits.
    EXPECT_STREQ(ClsDateTime::FromParts(32767, 12, 31, 23, 59, 59).ToText().Text(), "32767-12-31 23:59:59");
}

TEST(ClsDateTimeTest, ParseTable)
{
    struct Case {
        const char* text;
        // Dates take any one separator before the time, and drop fractional seconds and a trailing
        // Z. A plain number is read as an OLE day count: 45292.5 is noon, " 45292.75 " is 18:00,
        // "2024" is day 2024 (1905-07-16), and exponent forms work. A time without seconds, a
        // number followed by Z, "0" (the null count) and "nan" give null.
        const char* expected; // ToText of the result; "" for null
    } cases[] = {
        {"2024-01-05T10:20:30Z", "2024-01-05 10:20:30"},
        {"2024-01-05 10:20:30", "2024-01-05 10:20:30"},
        {"2024-01-05x10:20:30.250", "2024-01-05 10:20:30"},
        {"2024-1-5 1:2:3", "2024-01-05 01:02:03"},
        {"2024-01-05", "2024-01-05 00:00:00"},
        {"2024-02-30", "2024-03-01 00:00:00"},
        {"45292.5", "2024-01-01 12:00:00"},
        {" 45292.75 ", "2024-01-01 18:00:00"},
        {"45292", "2024-01-01 00:00:00"},
        {"+2", "1900-01-01 00:00:00"},
        {"2024", "1905-07-16 00:00:00"},
        {"4.5292e4", "2024-01-01 00:00:00"},
        // No date.
        {"", ""},
        {"abc", ""},
        {"2024-01", ""},
        {"2024-01-05T10", ""},
        {"2024-01-05 10:20", ""},
        {"45292.5Z", ""},
        {"2024-13-05 10:20:30", ""},
        {"2024-00-05", ""},
        {"2024--1-05", ""},
        {"0", ""},
        {"nan", ""},
    };
    for (const Case& c : cases) {
        ClsDateTime value = ClsDateTime::Parse(c.text);
        EXPECT_STREQ(value.ToText().Text(), c.expected) << c.text;
        // An empty expected text means a null result, which must also carry time 0.
        if (!*c.expected) {
            EXPECT_TRUE(value.IsNull()) << c.text;
            EXPECT_EQ(value.Time().Seconds(), 0) << c.text;
        }
    }
}

TEST(ClsDateTimeTest, ParseOfToTextGivesTheValueBack)
{
    // The text holds four-digit years only, so this runs to 9999-12-31.
    for (int32_t count = 1; count <= 2958465; count += 997) {
        // A stride of 997 samples about 2,970 dates. count*7 stays below 21 million, so it fits in
        // int32 while varying the seconds.
        ClsDateTime value = ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(count),
                                                         ClsTimeOfDay::FromSeconds((count * 7) % 86400));
        // Equals compares both date and time, so a drifted second fails here.
        ASSERT_TRUE(ClsDateTime::Parse(value.ToText()).Equals(value)) << value.ToText().Text();
    }
}

TEST(ClsDateTimeTest, OleDates)
{
    // The fraction .75 of 86400 seconds is 64800, which is 18:00.
    ClsDateTime value = ClsDateTime::FromOleDate(45292.75);
    EXPECT_STREQ(value.ToText().Text(), "2024-01-01 18:00:00");
    // 0.999999 of a day is 86399.91 seconds, and 0.9999999999 of a day is 86399.99999 seconds.
    // Both stay at 86399 on the same day; neither rounds up to 86400 or to the next date.
    EXPECT_EQ(ClsDateTime::FromOleDate(45292.999999).Time().Seconds(), 86399);
    EXPECT_EQ(ClsDateTime::FromOleDate(45292.9999999999).Time().Seconds(), 86399);

    // The date takes the whole part toward zero, and the time keeps the sign of the fraction:
    // -0.25 * 86400 = -21600. ToOleDate recombines them into -1.25.
    value = ClsDateTime::FromOleDate(-1.25);
    EXPECT_EQ(value.Date().Count(), -1);
    EXPECT_EQ(value.Time().Seconds(), -21600);
    EXPECT_DOUBLE_EQ(value.ToOleDate(), -1.25);

    // Day counts beyond int32 clamp to its limits, infinity gives INT32_MAX, and NaN gives a null
    // value.
    EXPECT_EQ(ClsDateTime::FromOleDate(1e300).Date().Count(), INT32_MAX);
    EXPECT_EQ(ClsDateTime::FromOleDate(-1e300).Date().Count(), INT32_MIN);
    EXPECT_EQ(ClsDateTime::FromOleDate(INFINITY).Date().Count(), INT32_MAX);
    EXPECT_TRUE(ClsDateTime::FromOleDate(NAN).IsNull());

    // 1900-01-01 is count 2, so midnight on that day is exactly 2.0.
    EXPECT_EQ(ClsDateTime::FromParts(1900, 1, 1, 0, 0, 0).ToOleDate(), 2.0);
    // SetOleDate replaces both parts of an existing value: 2.5 is count 2 at 43200 seconds.
    value.SetOleDate(2.5);
    EXPECT_STREQ(value.ToText().Text(), "1900-01-01 12:00:00");
}

TEST(ClsDateTimeTest, OleDateRoundTripKeepsEverySecond)
{
    // Every second of a day, at small and at the largest dates, survives ToOleDate and
    // back: the double's rounding must not cost a second.
    for (int32_t count : {1, 45292, 2958465, ClsDayNumber::kMaxDayCount}) {
        // Runs 4 × 86400 round trips. A double's absolute precision shrinks as the day count
        // grows, so kMaxDayCount is the tightest case.
        for (int32_t seconds = 0; seconds < 86400; ++seconds) {
            ClsDateTime value = ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(count),
                                                             ClsTimeOfDay::FromSeconds(seconds));
            ClsDateTime back = ClsDateTime::FromOleDate(value.ToOleDate());
            if (!back.Equals(value))
                FAIL() << count << " " << seconds << " came back as " << back.Time().Seconds();
        }
    }
}

TEST(ClsDateTimeTest, ComparisonsGoByDateThenTime)
{
    auto at = [](int32_t date, int32_t time) {
        return ClsDateTime::FromDateAndTime(ClsDayNumber::FromCount(date), ClsTimeOfDay::FromSeconds(time));
    };
    struct Case {
        ClsDateTime a, b;
        bool before, after, atOrAfter, differs;
    } cases[] = {
        {at(10, 100), at(10, 200), true, false, false, true},
        {at(10, 200), at(10, 100), false, true, true, true},
        {at(10, 100), at(10, 100), false, false, true, false},
        {at(9, 80000), at(10, 0), true, false, false, true},
        {ClsDateTime(), at(1, 0), true, false, false, true},
        {at(1, 0), ClsDateTime(), false, true, true, true},
    };
    // The date decides first and the time only breaks ties, so day 9 at 80000 seconds comes before
    // day 10 at 0. A default value (count 0) sorts before count 1.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsBefore(c.b), c.before) << c.a.ToText().Text() << " / " << c.b.ToText().Text();
        EXPECT_EQ(c.a.IsAfter(c.b), c.after) << c.a.ToText().Text() << " / " << c.b.ToText().Text();
        EXPECT_EQ(c.a.IsAtOrAfter(c.b), c.atOrAfter) << c.a.ToText().Text() << " / " << c.b.ToText().Text();
        EXPECT_EQ(c.a.Differs(c.b), c.differs) << c.a.ToText().Text() << " / " << c.b.ToText().Text();
    }
}

TEST(ClsDateTimeTest, FormatPrintsStoredFieldsWithTheOffsetAtThatDate)
{
    // FromParts stores the fields unconverted, and Format prints them as they are, with the Z as
    // literal text. Only %z and ToHttpDate use the zone, taking the offset in effect on that date:
    // +0100 in July and +0000 in January.
    ScopedTimeZone zone(kLondon);
    ClsDateTime summer = ClsDateTime::FromParts(2024, 7, 1, 12, 0, 0);
    ClsDateTime winter = ClsDateTime::FromParts(2024, 1, 1, 12, 0, 0);
    EXPECT_STREQ(summer.Format("%Y-%m-%dT%H:%M:%SZ").Text(), "2024-07-01T12:00:00Z");
    EXPECT_STREQ(winter.Format("%Y-%m-%dT%H:%M:%SZ").Text(), "2024-01-01T12:00:00Z");
    EXPECT_STREQ(summer.Format("%a %A %b %j").Text(), "Mon Monday Jul 183");
    EXPECT_STREQ(summer.Format("%z").Text(), "+0100");
    EXPECT_STREQ(winter.Format("%z").Text(), "+0000");
    EXPECT_STREQ(summer.Format("%Y_%m_%d_%H_%M_%S").Text(), "2024_07_01_12_00_00");
    // The HTTP date text uses the stored fields and the offset the zone has on that date.
    EXPECT_STREQ(summer.ToHttpDate().Text(), "Mon, 01 Jul 2024 12:00:00 +0100");
    EXPECT_STREQ(ClsDateTime().Format("%Y").Text(), "");
    EXPECT_STREQ(ClsDateTime().ToHttpDate().Text(), "");

    // A time inside the spring-forward gap is still printed as stored.
    ClsDateTime gap = ClsDateTime::FromParts(2024, 3, 31, 1, 30, 0);
    EXPECT_STREQ(gap.Format("%H:%M").Text(), "01:30");
}

TEST(ClsDateTimeTest, FormatOffsetFollowsTheZoneWest)
{
    // West of Greenwich the offsets are negative: -0500 in January and -0400 in July under these
    // summer-time rules.
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_STREQ(ClsDateTime::FromParts(2024, 1, 15, 8, 0, 0).Format("%z").Text(), "-0500");
    EXPECT_STREQ(ClsDateTime::FromParts(2024, 7, 15, 8, 0, 0).Format("%z").Text(), "-0400");
}

TEST(ClsDateTimeTest, FormatTooLongForTheBufferGivesEmptyText)
{
    // 1100 characters do not fit, so the result is empty text rather than cut text.
    std::string pattern(1100, 'x');
    EXPECT_STREQ(ClsDateTime::FromParts(2024, 1, 1, 0, 0, 0).Format(pattern.c_str()).Text(), "");
    // 1023 characters still come out whole, so the limit lies between 1023 and 1100.
    std::string fits(1023, 'x');
    EXPECT_EQ(ClsDateTime::FromParts(2024, 1, 1, 0, 0, 0).Format(fits.c_str()).Length(), 1023u);
}

TEST(ClsDateTimeTest, NowReadsTheCalendarClockAsUtcOrLocal)
{
    // EST5 has a fixed five-hour offset with no summer time, so local time is 01:02:03 minus 5
    // hours, which is 20:02:03 on the previous day.
    ScopedTimeZone zone("EST5");
    // Installed before the time is set; the time can be set afterwards because FakeCalendarTime
    // reads the global at each call.
    SetCalendarTimeSource(FakeCalendarTime);
    g_fakeCalendarTime = 1704067200 + 3723; // 2024-01-01 01:02:03 UTC
    EXPECT_STREQ(ClsDateTime::NowUtc().ToText().Text(), "2024-01-01 01:02:03");
    EXPECT_STREQ(ClsDateTime::NowLocal().ToText().Text(), "2023-12-31 20:02:03");
    // Passing nullptr goes back to the real clock, which the checks below read; leaving the fake
    // source installed would fix every later clock read in this process.
    SetCalendarTimeSource(nullptr);

    ClsDateTime before = ClsDateTime::NowUtc();
    EXPECT_FALSE(before.IsNull());
    // Two successive reads of the real clock must not go backwards.
    EXPECT_TRUE(ClsDateTime::NowUtc().IsAtOrAfter(before));
}
