#pragma once
// Dates and times as small value types: a day count (day 0 is 1899-12-30 and also means
// "no date"), seconds since midnight, and the two together. They are stored in the
// database as "YYYY-MM-DD hh:mm:ss" text, travel in JSON as text or as OLE Automation
// numbers, and decide which of two copies of a record is newer. None of them allocates
// or holds shared state, so they may be used on any thread.

#include "foundation/ClsString.h"

#include <cstdint>
#include <ctime>

// A calendar date as a signed day count; exact for counts 1 (1899-12-31) to
// kMaxDayCount (32767-12-31).
class ClsDayNumber {
public:
    static constexpr int32_t kMaxDayCount = 11274306;

    ClsDayNumber() = default;

    // The count of a date, or 0 (no date) for day 0, a month outside 1..12 or a year
    // not above 0. A day past the month's end counts on into the next month.
    static ClsDayNumber FromYmd(int16_t year, uint16_t month, uint16_t day);
    static ClsDayNumber FromCount(int32_t count) { ClsDayNumber d; d.m_count = count; return d; }
    // "%04hd-%02hu-%02hu"; empty or unreadable text gives 0.
    static ClsDayNumber Parse(const ClsString& text);

    void Clear() { m_count = 0; }
    void Assign(const ClsDayNumber& other) { m_count = other.m_count; }
    void Set(int32_t count) { m_count = count; }
    int32_t Count() const { return m_count; }

    bool IsNull() const { return m_count == 0; }
    bool Equals(const ClsDayNumber& other) const { return m_count == other.m_count; }
    bool Differs(const ClsDayNumber& other) const { return m_count != other.m_count; }
    bool IsBefore(const ClsDayNumber& other) const { return m_count < other.m_count; }
    bool IsAfter(const ClsDayNumber& other) const { return m_count > other.m_count; }
    bool IsAtOrAfter(const ClsDayNumber& other) const { return m_count >= other.m_count; }
    bool operator==(const ClsDayNumber& other) const { return Equals(other); }

    // Counts below 1 or above kMaxDayCount split into 0, 0, 0.
    void Split(int16_t& year, uint16_t& month, uint16_t& day) const;
    // strftime of the date with time 00:00:00 in the process locale; "" for null or
    // for a count that does not split into a date.
    ClsString Format(const char* pattern) const;

private:
    int32_t m_count = 0;
};

// Seconds since midnight, with no range check.
class ClsTimeOfDay {
public:
    ClsTimeOfDay() = default;

    static ClsTimeOfDay FromHms(uint16_t hours, uint16_t minutes, uint16_t seconds);
    static ClsTimeOfDay FromSeconds(int32_t seconds) { ClsTimeOfDay t; t.m_seconds = seconds; return t; }

    void Clear() { m_seconds = 0; }
    void Set(int32_t seconds) { m_seconds = seconds; }
    int32_t Seconds() const { return m_seconds; }
    bool operator==(const ClsTimeOfDay& other) const { return m_seconds == other.m_seconds; }

    // Truncating divisions; a value of 86,400 or more gives hours of 24 or more.
    void Split(uint16_t& hours, uint16_t& minutes, uint16_t& seconds) const;

private:
    int32_t m_seconds = 0;
};

// A date and a time of day. Null when the date is 0, whatever the time; a null value is
// earlier than every positive date.
class ClsDateTime {
public:
    ClsDateTime() = default;

    static ClsDateTime FromCopy(const ClsDateTime& other) { return other; }
    static ClsDateTime FromParts(int16_t year, uint16_t month, uint16_t day,
                                 uint16_t hours, uint16_t minutes, uint16_t seconds);
    static ClsDateTime FromDateAndTime(ClsDayNumber date, ClsTimeOfDay time);
    static ClsDateTime FromOleDate(double oleDate);
    // The current time in whole seconds, by the local time-zone rules or as UTC.
    static ClsDateTime NowLocal();
    static ClsDateTime NowUtc();
    // Reads "YYYY-MM-DD?hh:mm:ss" (any one separator; anything after the seconds is
    // ignored), "YYYY-MM-DD" (midnight), or a text that is wholly one real number (an
    // OLE Automation date). Anything else, partial dates included, gives null.
    static ClsDateTime Parse(const ClsString& text);

    void Assign(const ClsDateTime& other) { *this = other; }
    void SetOleDate(double oleDate);
    double ToOleDate() const;
    void Clear() { m_date.Clear(); m_time.Clear(); }

    const ClsDayNumber& Date() const { return m_date; }
    const ClsTimeOfDay& Time() const { return m_time; }
    void SetDate(ClsDayNumber date) { m_date = date; }
    void SetTime(ClsTimeOfDay time) { m_time = time; }
    void Split(int16_t& year, uint16_t& month, uint16_t& day,
               uint16_t& hours, uint16_t& minutes, uint16_t& seconds) const;

    bool IsNull() const { return m_date.IsNull(); }
    bool Equals(const ClsDateTime& other) const { return !Differs(other); }
    bool Differs(const ClsDateTime& other) const;
    bool IsBefore(const ClsDateTime& other) const;
    bool IsAfter(const ClsDateTime& other) const;
    bool IsAtOrAfter(const ClsDateTime& other) const;
    bool operator==(const ClsDateTime& other) const { return Equals(other); }

    // "%04hd-%02hu-%02hu %02hu:%02hu:%02hu", the form of date-time columns; "" for null.
    ClsString ToText() const;
    // strftime of the stored fields as they are (no zone or daylight-saving shift), in
    // the process locale; "%z" is the local offset that applies at the stored time.
    // "" for null, for a date that does not split, or for text over 1,023 bytes.
    ClsString Format(const char* pattern) const;
    // "%a, %d %b %Y %H:%M:%S %z" with English day and month names, as mail headers need.
    ClsString ToHttpDate() const;

private:
    ClsDayNumber m_date;
    ClsTimeOfDay m_time;
};

using CalendarTimeSource = time_t (*)();
// Replaces the wall clock that NowLocal and NowUtc read (null restores the system's).
// For tests that need a known date.
void SetCalendarTimeSource(CalendarTimeSource source);
