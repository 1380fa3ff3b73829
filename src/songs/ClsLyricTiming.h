#pragma once
// When each page of an imported song's words is due in its media. The words live in
// the song's lyric slide, split into pages at blank lines; the timing holds one entry
// per page (its words as one line, its time, an optional time at which it leaves the
// screen, and whether the operator confirmed it), a lead by which every page is shown
// early and an end after which nothing is shown. The linear-song player asks which page
// belongs to a media position; the timing editors capture and edit the times; the song
// stores the timing as JSON ("lyricTiming"). When the words change, MergePages carries
// the known times over to the new pages.
//
// All times are seconds of media time; -1 means "none". A timing is a value: copies are
// deep and it belongs to its song on the core thread.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

struct ClsLyricTimingPage {
    ClsString text;         // the page's words as one line
    double time = -1;       // when the page is due; -1: not timed yet
    double hide = -1;       // when it leaves the screen before the next page; -1: it stays
    bool confirmed = false; // only confirmed pages are shown
};

class ClsLyricTiming {
public:
    // The greatest lead a usable timing may have, in seconds.
    static constexpr double kMaxLead = 5.0;

    ClsLyricTiming() = default;
    ClsLyricTiming(const ClsLyricTiming& other);
    ClsLyricTiming(ClsLyricTiming&& other) noexcept;
    ~ClsLyricTiming() { FreePages(); }
    // A full copy: pages, end, enabled and lead.
    ClsLyricTiming& operator=(const ClsLyricTiming& other);
    ClsLyricTiming& operator=(ClsLyricTiming&& other) noexcept;

    // Copies the other timing's pages only; end, enabled and lead stay as they are.
    void Assign(const ClsLyricTiming& other);
    void FreePages();
    // Grows with new pages (untimed, unconfirmed) or destroys the pages beyond n.
    void ResizePages(uint64_t n);

    uint64_t Count() const { return m_count; }
    // Page i; past the end one shared empty page that is never changed.
    const ClsLyricTimingPage& PageAt(uint64_t i) const;
    // Page i, growing the timing to i + 1 pages first when it has fewer.
    ClsLyricTimingPage& PageAtGrow(uint64_t i);
    // When page i starts to show: its time minus the lead, not below 0 (0 for an
    // untimed page or an index past the end).
    double PageStart(uint64_t i) const;

    // Whether the timing can drive the display of media of that length.
    bool IsValid(double mediaLength) const;
    // The page to show at position t, or -1 for none.
    int32_t PageIndexAt(double t, double mediaLength) const;
    // Re-keys the timing to a new ordered list of page texts, keeping the times of the
    // pages that match; true when the pages changed.
    bool MergePages(const ClsList<ClsString>& texts, double mediaLength);

    // Replaces the content from a JSON object; never fails. The lead is folded into the
    // times, so a timing read with pages has lead 0.
    void ReadJson(const ClsJson& json);
    // Makes json an object holding the timing ("version" 1, "enabled", "end", "lead",
    // "pages") and returns it.
    ClsJson& WriteJson(ClsJson& json) const;
    // The compact JSON text of WriteJson, as the database stores it.
    ClsString& JsonText(ClsString& text) const;

    double end = -1;      // display ends here; -1: at the end of the media
    bool enabled = false; // the player follows this timing
    double lead = 0;      // every page is shown this much early; usable while 0 to kMaxLead

private:
    void CopyPagesFrom(const ClsLyricTiming& other);
    void SwapPages(ClsLyricTiming& other) noexcept;

    ClsLyricTimingPage* m_pages = nullptr; // room for the smallest power of two >= m_count
    uint64_t m_count = 0;
};

// A page text as the timing compares it: CRs removed, line feeds and tabs made spaces,
// runs of spaces made one, blanks trimmed at both ends.
ClsString NormaliseLyricPageText(const ClsString& text);
