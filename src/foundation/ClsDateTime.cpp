/*
 * Converts between day counts, seconds since midnight and calendar fields, and reads and writes
 * the text and OLE number forms of dates. ClsDayNumber turns a date into a count using a year that
 * starts in March, so 29 February is the last day of its year. Split reverses this by peeling off
 * 400-, 100-, 4- and 1-year cycles. ClsDateTime pairs a day count with a time of day and builds
 * parsing, comparison and formatting on those two, sending every strftime-based output through
 * FormatFields. NowLocal and NowUtc read the current time from a replaceable clock held in an
 * atomic function pointer.
 */
#include "foundation/ClsDateTime.h"

#include "foundation/CLocaleNumber.h"

#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

constexpr int32_t kSecondsPerDay = 86400;
// Days from 1 March of year 0 (proleptic Gregorian) to day 0, 1899-12-30, plus one.
constexpr int64_t kEpochOffset = 693900;
// Day counts of whole Gregorian cycles: 400 years hold 97 leap days, 100 years hold 24 and 4 years
// hold one.
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;

// The day of the March-based year on which each month begins, March first; the last
// entry closes the table.
constexpr std::array<int32_t, 13> kMonthStart = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337, 366};

// For each day of the March-based year (0 is 1 March, 365 is 29 February), the index of
// its month in kMonthStart.
constexpr std::array<uint8_t, 366> MakeMonthOfDay()
{
    std::array<uint8_t, 366> table{};
    uint8_t month = 0;
    // Each day takes the last month whose start is at or below it; e.g. day 305 lies between 275
    // and 306, so it gets index 9 (December).
    for (int32_t d = 0; d < 366; ++d) {
        while (kMonthStart[month + 1] <= d)
            ++month;
        table[d] = month;
    }
    return table;
}
constexpr std::array<uint8_t, 366> kMonthOfDay = MakeMonthOfDay();

// OLE numbers made by ToOleDate carry a rounding error far below a millisecond even at
// the largest dates; without this slack their times would truncate a second short.
constexpr double kOleSecondSlack = 0.001;

// The default clock, which SetCalendarTimeSource also restores when given null.
time_t SystemCalendarTime()
{
    return time(nullptr);
}

std::atomic<CalendarTimeSource> g_calendarSource{SystemCalendarTime};

// Keeps the remainder in 0..divisor-1 for negative values too, e.g. -1 mod 7 gives 6 where % alone
// gives -1.
int32_t FloorMod(int64_t value, int32_t divisor)
{
    int64_t r = value % divisor;
    return static_cast<int32_t>(r < 0 ? r + divisor : r);
}

// A text that is wholly one real number (blanks around it allowed), read in the C
// numeric form whatever the process locale.
bool ReadWholeReal(const char* text, double& value)
{
    const char* end = text + strlen(text);
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (text < end && isBlank(*text))
        ++text;
    while (end > text && isBlank(end[-1]))
        --end;
    // from_chars takes a leading minus but not a plus, so one plus is skipped here; e.g. " +2.5 "
    // reads as 2.5.
    if (text < end && *text == '+')
        ++text;
    if (text == end)
        return false;
    auto [stop, error] = std::from_chars(text, end, value, std::chars_format::general);
    // Anything left after the number, as in "12abc", fails the read.
    return error == std::errc() && stop == end;
}

// strftime of broken-down fields. The weekday and day of the year come from the day
// count, and the zone offset from the local rules at that moment, so the printed
// fields are exactly the stored ones.
ClsString FormatFields(const char* pattern, int32_t count, int16_t year, uint16_t month, uint16_t day,
                       uint16_t hours, uint16_t minutes, uint16_t seconds, locale_t locale)
{
    // Split yields month 0 for counts out of range, so such dates print as empty text.
    if (!pattern || month == 0)
        return ClsString();
    struct tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hours;
    fields.tm_min = minutes;
    fields.tm_sec = seconds;
    // E.g. count 1 gives (1 + 6) mod 7 = 0, a Sunday, the day after day 0.
    fields.tm_wday = FloorMod(static_cast<int64_t>(count) + 6, 7); // day 0 was a Saturday
    fields.tm_yday = count - ClsDayNumber::FromYmd(year, 1, 1).Count();

    // mktime gets a copy because it may normalise fields; only its daylight-saving flag, offset
    // and zone name are taken, and only when it set a zone name.
    struct tm probe = fields;
    probe.tm_isdst = -1;
    mktime(&probe);
    if (probe.tm_zone) {
        fields.tm_isdst = probe.tm_isdst;
        fields.tm_gmtoff = probe.tm_gmtoff;
        fields.tm_zone = probe.tm_zone;
    }

    char buffer[1024];
    size_t n = locale ? strftime_l(buffer, sizeof buffer, pattern, &fields, locale)
                      : strftime(buffer, sizeof buffer, pattern, &fields);
    return ClsString::FromBytes(buffer, n);
}

ClsDateTime FromBrokenDown(const struct tm& fields)
{
    return ClsDateTime::FromParts(static_cast<int16_t>(fields.tm_year + 1900), static_cast<uint16_t>(fields.tm_mon + 1),
                                  static_cast<uint16_t>(fields.tm_mday), static_cast<uint16_t>(fields.tm_hour),
                                  static_cast<uint16_t>(fields.tm_min), static_cast<uint16_t>(fields.tm_sec));
}

} // namespace

// ---- ClsDayNumber ----

ClsDayNumber ClsDayNumber::FromYmd(int16_t year, uint16_t month, uint16_t day)
{
    // Months outside 1..12 come from server or peer text and must not index the table.
    if (day == 0 || month == 0 || month > 12 || year <= 0)
        return ClsDayNumber();
    // January and February count as months 10 and 11 of the previous year, so the leap day falls
    // last and y/4 - y/100 + y/400 counts exactly the leap days before. E.g. 2000-03-01 gives
    // 730000 + 485 + 0 + 1 - 693900 = 36586, and 1899-12-30 gives 0.
    int32_t y = year;
    int32_t m;
    if (month <= 2) {
        y -= 1;
        m = month + 9;
    } else {
        m = month - 3;
    }
    int32_t count = 365 * y + y / 4 - y / 100 + y / 400 + kMonthStart[m] + day - static_cast<int32_t>(kEpochOffset);
    return FromCount(count);
}

void ClsDayNumber::Split(int16_t& year, uint16_t& month, uint16_t& day) const
{
    year = 0;
    month = 0;
    day = 0;
    // Beyond kMaxDayCount the year would not fit in int16_t; counts below 1 include the null date.
    if (m_count < 1 || m_count > kMaxDayCount)
        return;
    // n counts days from 1 March of year 0. E.g. count 1 gives n = 693900: 4 cycles of 400, 2 of
    // 100, 24 of 4 and 3 single years leave day 305, which is year 1899, index 9, so 1899-12-31.
    int32_t n = m_count + static_cast<int32_t>(kEpochOffset) - 1;
    int32_t q400 = n / kDaysPer400Years;
    int32_t r = n % kDaysPer400Years;
    int32_t extra = 0;
    if (r == kDaysPer400Years - 1) { // 29 February closing a 400-year cycle
        r -= 1;
        extra = 1;
    }
    int32_t q100 = r / kDaysPer100Years;
    r %= kDaysPer100Years;
    int32_t q4 = r / kDaysPer4Years;
    r %= kDaysPer4Years;
    if (r == kDaysPer4Years - 1) { // 29 February closing a four-year cycle
        r -= 1;
        extra += 1;
    }
    // After both steps back, q1 stays in 0..3 and d in 0..365, so d always indexes kMonthOfDay.
    int32_t q1 = r / 365;
    int32_t d = r % 365 + extra;

    int32_t y = 400 * q400 + 100 * q100 + 4 * q4 + q1;
    int32_t index = kMonthOfDay[d];
    int32_t m = index + 3;
    // Indexes 10 and 11 are January and February, which belong to the next calendar year.
    if (m > 12) {
        m -= 12;
        y += 1;
    }
    year = static_cast<int16_t>(y);
    month = static_cast<uint16_t>(m);
    day = static_cast<uint16_t>(d - kMonthStart[index] + 1);
}

ClsDayNumber ClsDayNumber::Parse(const ClsString& text)
{
    if (text.IsEmpty())
        return ClsDayNumber();
    short year = 0;
    unsigned short month = 0, day = 0;
    // The widths cap the digits read but do not require them, so "2024-1-5" also reads; FromYmd
    // rejects impossible months.
    if (sscanf(text.Text(), "%04hd-%02hu-%02hu", &year, &month, &day) != 3)
        return ClsDayNumber();
    return FromYmd(year, month, day);
}

ClsString ClsDayNumber::Format(const char* pattern) const
{
    if (IsNull())
        return ClsString();
    int16_t year;
    uint16_t month, day;
    Split(year, month, day);
    return FormatFields(pattern, m_count, year, month, day, 0, 0, 0, nullptr);
}

// ---- ClsTimeOfDay ----

ClsTimeOfDay ClsTimeOfDay::FromHms(uint16_t hours, uint16_t minutes, uint16_t seconds)
{
    return FromSeconds((static_cast<int32_t>(hours) * 60 + minutes) * 60 + seconds);
}

void ClsTimeOfDay::Split(uint16_t& hours, uint16_t& minutes, uint16_t& seconds) const
{
    // E.g. 45296 seconds split into 12, 34 and 56.
    hours = static_cast<uint16_t>(m_seconds / 3600);
    minutes = static_cast<uint16_t>((m_seconds / 60) % 60);
    seconds = static_cast<uint16_t>(m_seconds % 60);
}

// ---- ClsDateTime ----

ClsDateTime ClsDateTime::FromParts(int16_t year, uint16_t month, uint16_t day,
                                   uint16_t hours, uint16_t minutes, uint16_t seconds)
{
    return FromDateAndTime(ClsDayNumber::FromYmd(year, month, day), ClsTimeOfDay::FromHms(hours, minutes, seconds));
}

ClsDateTime ClsDateTime::FromDateAndTime(ClsDayNumber date, ClsTimeOfDay time)
{
    ClsDateTime value;
    value.m_date = date;
    value.m_time = time;
    return value;
}

ClsDateTime ClsDateTime::FromOleDate(double oleDate)
{
    ClsDateTime value;
    value.SetOleDate(oleDate);
    return value;
}

void ClsDateTime::SetOleDate(double oleDate)
{
    // Clearing first means NaN leaves a null value.
    Clear();
    if (std::isnan(oleDate))
        return;
    double whole = 0;
    // modf keeps the sign on both parts, so -1.25 gives day -1 and -21600 seconds; the time
    // carries the sign instead of borrowing a day.
    double fraction = std::modf(oleDate, &whole);
    // Whole parts beyond int32_t clamp, e.g. 1e12 becomes INT32_MAX.
    if (whole >= static_cast<double>(INT32_MAX))
        m_date.Set(INT32_MAX);
    else if (whole <= static_cast<double>(INT32_MIN))
        m_date.Set(INT32_MIN);
    else
        m_date.Set(static_cast<int32_t>(whole));

    double seconds = fraction * kSecondsPerDay;
    // E.g. 36526.5 gives day 36526 and 43200 seconds; the slack lifts 43199.9999 to 43200 before
    // truncation.
    int32_t magnitude = static_cast<int32_t>(std::fabs(seconds) + kOleSecondSlack);
    // The slack can lift a fraction just under one to a full day; this cap holds the time at
    // 23:59:59.
    if (magnitude >= kSecondsPerDay)
        magnitude = kSecondsPerDay - 1;
    m_time.Set(seconds < 0 ? -magnitude : magnitude);
}

double ClsDateTime::ToOleDate() const
{
    return m_date.Count() + m_time.Seconds() / static_cast<double>(kSecondsPerDay);
}

ClsDateTime ClsDateTime::NowLocal()
{
    // Loading the pointer atomically lets SetCalendarTimeSource on another thread swap clocks
    // without a torn read.
    time_t now = g_calendarSource.load(std::memory_order_relaxed)();
    struct tm fields{};
    // A time the C library cannot break down gives a null value.
    if (!localtime_r(&now, &fields))
        return ClsDateTime();
    return FromBrokenDown(fields);
}

ClsDateTime ClsDateTime::NowUtc()
{
    time_t now = g_calendarSource.load(std::memory_order_relaxed)();
    struct tm fields{};
    if (!gmtime_r(&now, &fields))
        return ClsDateTime();
    return FromBrokenDown(fields);
}

ClsDateTime ClsDateTime::Parse(const ClsString& text)
{
    if (text.IsEmpty())
        return ClsDateTime();
    short year = 0;
    unsigned short month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    char separator = 0;
    // %c takes any one character, a space or 'T' alike. "45000.5" stops after one field, because
    // "4500" is followed by '0' rather than '-', so it goes to ReadWholeReal; 4 to 6 fields also
    // go there and fail.
    int fields = sscanf(text.Text(), "%04hd-%02hu-%02hu%c%02hu:%02hu:%02hu",
                        &year, &month, &day, &separator, &hours, &minutes, &seconds);
    ClsDateTime value;
    if (fields == 7) {
        value = FromParts(year, month, day, hours, minutes, seconds);
    } else if (fields == 3) {
        value = FromParts(year, month, day, 0, 0, 0);
    } else {
        double number = 0;
        if (ReadWholeReal(text.Text(), number))
            value.SetOleDate(number);
    }
    // A bad date with a good time, or an OLE number such as "0.5", leaves date 0 with nonzero
    // seconds; clearing makes every null value all zero.
    if (value.IsNull())
        value.Clear();
    return value;
}

void ClsDateTime::Split(int16_t& year, uint16_t& month, uint16_t& day,
                        uint16_t& hours, uint16_t& minutes, uint16_t& seconds) const
{
    m_date.Split(year, month, day);
    m_time.Split(hours, minutes, seconds);
}

bool ClsDateTime::Differs(const ClsDateTime& other) const
{
    return m_date.Differs(other.m_date) || m_time.Seconds() != other.m_time.Seconds();
}

bool ClsDateTime::IsBefore(const ClsDateTime& other) const
{
    // The date decides unless the two dates are equal, and only then do the seconds; a null date
    // counts as 0 and sorts before positive dates.
    if (m_date.Differs(other.m_date))
        return m_date.IsBefore(other.m_date);
    return m_time.Seconds() < other.m_time.Seconds();
}

bool ClsDateTime::IsAfter(const ClsDateTime& other) const
{
    if (m_date.Differs(other.m_date))
        return m_date.IsAfter(other.m_date);
    return m_time.Seconds() > other.m_time.Seconds();
}

bool ClsDateTime::IsAtOrAfter(const ClsDateTime& other) const
{
    return !IsBefore(other);
}

ClsString ClsDateTime::ToText() const
{
    if (IsNull())
        return ClsString();
    int16_t year;
    uint16_t month, day, hours, minutes, seconds;
    Split(year, month, day, hours, minutes, seconds);
    ClsString text;
    text.Format("%04hd-%02hu-%02hu %02hu:%02hu:%02hu", year, month, day, hours, minutes, seconds);
    return text;
}

ClsString ClsDateTime::Format(const char* pattern) const
{
    if (IsNull())
        return ClsString();
    int16_t year;
    uint16_t month, day, hours, minutes, seconds;
    Split(year, month, day, hours, minutes, seconds);
    return FormatFields(pattern, m_date.Count(), year, month, day, hours, minutes, seconds, nullptr);
}

ClsString ClsDateTime::ToHttpDate() const
{
    if (IsNull())
        return ClsString();
    int16_t year;
    uint16_t month, day, hours, minutes, seconds;
    Split(year, month, day, hours, minutes, seconds);
    // strftime_l with CLocale() fixes the day and month names, while %z still follows the local
    // zone at the stored time.
    return FormatFields("%a, %d %b %Y %H:%M:%S %z", m_date.Count(), year, month, day, hours, minutes, seconds,
                        CLocale());
}

void SetCalendarTimeSource(CalendarTimeSource source)
{
    // A null source stores the system clock, so the pointer called by NowLocal and NowUtc is never
    // null.
    g_calendarSource.store(source ? source : SystemCalendarTime, std::memory_order_relaxed);
}
