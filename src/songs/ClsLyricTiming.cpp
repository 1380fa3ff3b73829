/*
 * Holds a song's lyric timing as one raw block of pages that ResizePages grows or shrinks,
 * constructing and destroying pages in place; copies, moves, Assign and FreePages all go through
 * ResizePages or SwapPages. IsValid and PageIndexAt judge page times against the media length, the
 * end and the lead. MergePages builds a fresh timing from new page texts, carries matching pages
 * over, fills in missing times, and swaps the result in only when the texts changed. ReadJson
 * folds the lead into the stored times and sets the lead to 0, and WriteJson writes the times back
 * as they are.
 */
#include "songs/ClsLyricTiming.h"

#include "foundation/ClsJson.h"
#include "foundation/ClsJsonWriter.h"
#include "foundation/ClsMap.h"
#include "foundation/LogFile.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

// "time", "hide" and "end" take only a JSON number; anything else is "none".
double TimeValue(const ClsJson& value)
{
    return value.IsNumber() ? value.ToDouble() : -1;
}

double NotBelowZero(double value)
{
    // Keeps a page from starting before the media does: time 1.5 with lead 2 gives 0.
    return value < 0 ? 0 : value;
}

void WarnIfHuge(uint64_t count)
{
    // Only logs; the copy goes ahead whatever the count.
    if (count > kContainerCopyWarningCount)
        LogPrintf("Warning array copy\n");
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// How often each text occurs among pages [first, last), and where it last occurs.
struct TextCount {
    uint64_t count = 0;
    uint64_t last = 0;
};
using TextCounts = ClsMap<ClsString, TextCount>;

// Because i only rises, last ends as the index of the text's final occurrence. When the map cannot
// grow, the page is skipped and its text counts low.
void CountTexts(const ClsLyricTimingPage* pages, uint64_t first, uint64_t last, TextCounts& counts)
{
    for (uint64_t i = first; i < last; ++i) {
        TextCount* entry = counts.FindOrInsert(pages[i].text);
        if (!entry)
            continue;
        ++entry->count;
        entry->last = i;
    }
}

uint64_t CountOf(const TextCounts& counts, const ClsString& text)
{
    const TextCount* entry = counts.Find(text);
    return entry ? entry->count : 0;
}

} // namespace

// Leading blanks are dropped because pendingSpace only turns on after a character is written, and
// trailing blanks are dropped because nothing follows to write the pending space. For example, "
// a\r\n\tb  " gives "a b".
ClsString NormaliseLyricPageText(const ClsString& text)
{
    ClsString out;
    const size_t length = text.Length();
    if (length == 0)
        return out;
    char* buffer = out.Allocate(length);
    if (!buffer)
        return out;
    const char* in = text.Text();
    size_t used = 0;
    bool pendingSpace = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = in[i];
        if (c == '\r')
            continue;
        if (c == ' ' || c == '\n' || c == '\t') {
            pendingSpace = used > 0; // blanks before the first word are trimmed
            continue;
        }
        if (pendingSpace)
            buffer[used++] = ' ';
        pendingSpace = false;
        buffer[used++] = c;
    }
    buffer[used] = '\0';
    // Input made only of blanks, such as " \n ", leaves used at 0, and the string is cleared
    // rather than left as an empty buffer.
    if (used == 0)
        out.Clear();
    return out;
}

ClsLyricTiming::ClsLyricTiming(const ClsLyricTiming& other)
    : end(other.end), enabled(other.enabled), lead(other.lead)
{
    CopyPagesFrom(other);
}

// The source gets this object's empty pages (null, 0) but keeps its end, enabled and lead.
ClsLyricTiming::ClsLyricTiming(ClsLyricTiming&& other) noexcept
    : end(other.end), enabled(other.enabled), lead(other.lead)
{
    SwapPages(other);
}

ClsLyricTiming& ClsLyricTiming::operator=(const ClsLyricTiming& other)
{
    if (this == &other)
        return *this;
    CopyPagesFrom(other);
    end = other.end;
    enabled = other.enabled;
    lead = other.lead;
    return *this;
}

ClsLyricTiming& ClsLyricTiming::operator=(ClsLyricTiming&& other) noexcept
{
    if (this == &other)
        return *this;
    // The old pages are freed first so they are not handed to other, which therefore ends with no
    // pages.
    FreePages();
    SwapPages(other);
    end = other.end;
    enabled = other.enabled;
    lead = other.lead;
    return *this;
}

void ClsLyricTiming::Assign(const ClsLyricTiming& other)
{
    if (this != &other)
        CopyPagesFrom(other);
}

void ClsLyricTiming::CopyPagesFrom(const ClsLyricTiming& other)
{
    WarnIfHuge(other.m_count);
    // Resizing to the source's count first destroys surplus pages or adds default ones, so every
    // slot can then take a plain assignment.
    ResizePages(other.m_count);
    for (uint64_t i = 0; i < m_count; ++i)
        m_pages[i] = other.m_pages[i];
}

void ClsLyricTiming::SwapPages(ClsLyricTiming& other) noexcept
{
    std::swap(m_pages, other.m_pages);
    std::swap(m_count, other.m_count);
}

void ClsLyricTiming::FreePages()
{
    ResizePages(0);
}

// Pages past n are destroyed before the storage shrinks, and new slots are constructed only after
// it grows. Growing from 3 to 5 builds pages 3 and 4 untimed (-1) and unconfirmed. Shrinking to 0
// may give a null block, which is the valid empty state.
void ClsLyricTiming::ResizePages(uint64_t n)
{
    const uint64_t oldCount = m_count;
    for (uint64_t i = n; i < oldCount; ++i)
        m_pages[i].~ClsLyricTimingPage();
    // Pages hold no pointers to themselves, so the block may move as a whole.
    void* block = ResizeArrayStorage(m_pages, oldCount, n, sizeof(ClsLyricTimingPage));
    if (!block && n > 0) {
        LogPrintf("Out of memory growing a lyric timing to %llu pages\n", static_cast<unsigned long long>(n));
        abort();
    }
    m_pages = static_cast<ClsLyricTimingPage*>(block);
    for (uint64_t i = oldCount; i < n; ++i)
        new (&m_pages[i]) ClsLyricTimingPage();
    m_count = n;
}

const ClsLyricTimingPage& ClsLyricTiming::PageAt(uint64_t i) const
{
    // One read-only empty page shared by every out-of-range call.
    static const ClsLyricTimingPage empty;
    return i < m_count ? m_pages[i] : empty;
}

ClsLyricTimingPage& ClsLyricTiming::PageAtGrow(uint64_t i)
{
    // For example, PageAtGrow(4) on a two-page timing resizes to 5, adding pages 2 to 4.
    if (i >= m_count)
        ResizePages(i + 1);
    return m_pages[i];
}

double ClsLyricTiming::PageStart(uint64_t i) const
{
    // Time 10 with lead 1.5 gives 8.5. An untimed page's -1 minus the lead is negative, so it
    // gives 0.
    return NotBelowZero(PageAt(i).time - lead);
}

// The tests are written as !(…) so that a NaN time, lead or length fails them. Example: with media
// 60, end -1 and lead 1, pages at 5 and 12 start at 4 and 11. A hide of 10 on page 0 passes (4 <
// 10 < 60 and 10 <= 11), but a hide of 12 fails.
bool ClsLyricTiming::IsValid(double mediaLength) const
{
    if (m_count == 0 || !(mediaLength > 0))
        return false;
    if (!(lead >= 0 && lead <= kMaxLead))
        return false;
    // Only exactly -1 means the media length; any other negative end fails the next test.
    const double effectiveEnd = end == -1 ? mediaLength : end;
    if (!(effectiveEnd > 0 && effectiveEnd <= mediaLength))
        return false;
    double previousTime = -1;
    for (uint64_t i = 0; i < m_count; ++i) {
        const ClsLyricTimingPage& page = m_pages[i];
        // One unconfirmed page makes the whole timing unusable.
        if (!page.confirmed)
            return false;
        if (!(page.time >= 0 && page.time >= previousTime && page.time < effectiveEnd))
            return false;
        const double start = PageStart(i);
        if (i > 0 && !(start >= PageStart(i - 1)))
            return false;
        if (page.hide != -1) {
            if (!(start < page.hide && page.hide < effectiveEnd))
                return false;
            if (i + 1 < m_count && !(page.hide <= PageStart(i + 1)))
                return false;
        }
        previousTime = page.time;
    }
    return true;
}

int32_t ClsLyricTiming::PageIndexAt(double t, double mediaLength) const
{
    // Unlike IsValid, this does not require every page to be valid: broken pages are skipped below
    // rather than failing the look-up.
    if (!(mediaLength > 0) || !(lead >= 0 && lead <= kMaxLead) || m_count == 0)
        return -1;
    // Any negative end counts as none here, whereas IsValid takes only exactly -1.
    const double limit = end >= 0 ? end : mediaLength;
    if (!(t < limit))
        return -1;
    // Page order is not assumed: the latest start at or before t wins, and of equal
    // starts the later page.
    int64_t best = -1;
    double bestStart = 0;
    for (uint64_t i = 0; i < m_count; ++i) {
        const ClsLyricTimingPage& page = m_pages[i];
        if (!page.confirmed || !(page.time >= 0) || !(page.time < mediaLength))
            continue;
        const double start = PageStart(i);
        if (!(start <= t))
            continue;
        // Example: with starts 4, 11 and 11 and t = 11, index 2 wins, being the later of the equal
        // starts.
        if (best < 0 || start >= bestStart) {
            best = static_cast<int64_t>(i);
            bestStart = start;
        }
    }
    if (best < 0)
        return -1;
    const double hide = m_pages[best].hide;
    // Only the winning page's hide is checked, so once it has passed nothing is shown, even though
    // an earlier page's start is also before t.
    if (hide >= 0 && t >= hide)
        return -1;
    return static_cast<int32_t>(best);
}

bool ClsLyricTiming::MergePages(const ClsList<ClsString>& texts, double mediaLength)
{
    const uint64_t newCount = texts.Count();
    ClsLyricTiming fresh;
    fresh.ResizePages(newCount);
    ClsLyricTimingPage* pages = fresh.m_pages;
    const ClsLyricTimingPage* old = m_pages;
    uint64_t index = 0;
    // The texts are normalised so that they compare the same way as the stored page texts.
    for (const ClsString& text : texts)
        pages[index++].text = NormaliseLyricPageText(text);

    // Common prefix.
    uint64_t first = 0;
    while (first < newCount && first < m_count && pages[first].text.Equals(old[first].text)) {
        // A matched page is copied whole (time, hide and confirmation), not just its time.
        pages[first] = old[first];
        ++first;
    }
    // Nothing changed, so fresh is discarded and this timing stays as it was.
    if (first == newCount && first == m_count)
        return false;

    // Common suffix; it never reaches back into the prefix.
    uint64_t newEnd = newCount;
    uint64_t oldEnd = m_count;
    // Example: for old middle [A,B,C] and new middle [C,A,D], all occurring once, C takes old page
    // 2 and sets bound to 3. A (old page 0) is then skipped because it would cross, and D has no
    // old page.
    while (newEnd > first && oldEnd > first && pages[newEnd - 1].text.Equals(old[oldEnd - 1].text)) {
        pages[newEnd - 1] = old[oldEnd - 1];
        --newEnd;
        --oldEnd;
    }

    // Texts that occur once on each side of the middle keep their page, in order:
    // a match never crosses an earlier one.
    if (first < newEnd && first < oldEnd) {
        TextCounts oldMiddle, newMiddle;
        CountTexts(old, first, oldEnd, oldMiddle);
        CountTexts(pages, first, newEnd, newMiddle);
        uint64_t bound = first;
        for (uint64_t j = first; j < newEnd; ++j) {
            const TextCount* match = oldMiddle.Find(pages[j].text);
            if (!match || match->count != 1 || CountOf(newMiddle, pages[j].text) != 1 || match->last < bound)
                continue;
            pages[j] = old[match->last];
            bound = match->last + 1;
        }
        // The first changed page most likely replaces the old page at its place.
        if (pages[first].time < 0)
            pages[first].time = old[first].time;
    }

    // Untimed pages are spread evenly between their timed neighbours. The next timed
    // page only moves forward: pages after i are not changed while i is timed.
    uint64_t next = 0;
    for (uint64_t i = first; i < newEnd; ++i) {
        if (pages[i].time >= 0)
            continue;
        if (next <= i) {
            next = i + 1;
            while (next < newCount && !(pages[next].time >= 0))
                ++next;
        }
        // When no timed page follows, the end or, failing that, the media length serves as the
        // next time.
        const double nextTime = next < newCount ? pages[next].time : (end >= 0 ? end : mediaLength);
        // Page 0 has no earlier time to start from, so it stays untimed. Because the next page's
        // previous time is then -1, it stays untimed as well.
        if (i == 0)
            continue;
        const double previousTime = pages[i - 1].time;
        // With page i - 1 at 10, pages i and i + 1 untimed and page i + 2 at 16, page i gets 10 +
        // 6 / 3 = 12. Then page i + 1 gets 12 + 4 / 2 = 14.
        if (previousTime >= 0 && nextTime > previousTime)
            pages[i].time = previousTime + (nextTime - previousTime) / static_cast<double>(next - i + 1);
    }

    // A text whose number of occurrences changed cannot keep a confirmation that may
    // belong to another of its pages.
    TextCounts oldAll, newAll;
    CountTexts(old, 0, m_count, oldAll);
    CountTexts(pages, 0, newCount, newAll);
    for (uint64_t i = 0; i < newCount; ++i) {
        const uint64_t oldTimes = CountOf(oldAll, pages[i].text);
        const uint64_t newTimes = CountOf(newAll, pages[i].text);
        // Example: a text on two old pages and three new ones loses confirmation on all three. A
        // text occurring once on each side keeps it.
        if (oldTimes != newTimes && (oldTimes > 1 || newTimes > 1))
            pages[i].confirmed = false;
    }

    WarnIfHuge(newCount);
    FreePages();
    SwapPages(fresh);
    return true;
}

void ClsLyricTiming::ReadJson(const ClsJson& json)
{
    // Freeing the pages first means JSON without a pages array leaves no pages, while end, enabled
    // and lead still hold what was just read.
    FreePages();
    const int64_t version = json.Get("version").ToInt64();
    enabled = json.Get("enabled").ToBool();
    end = TimeValue(json.Get("end"));
    lead = json.Get("lead").ToDouble();
    const ClsJson& pages = json.Get("pages");
    if (!pages.IsArray())
        return;

    ResizePages(pages.Size());
    for (uint64_t i = 0; i < m_count; ++i) {
        const ClsJson& element = pages.Element(i);
        ClsLyricTimingPage& page = m_pages[i];
        element.Get("text").GetString(page.text);
        page.time = TimeValue(element.Get("time"));
        page.hide = TimeValue(element.Get("hide"));
        page.confirmed = element.Get("confirmed").ToBool();
    }

    // Stored times become the times at which the pages show. Timings older than
    // version 1 showed words one second early, but never before a blank page before
    // them started or a hidden page before them went.
    ClsLyricTiming snapshot;
    // Old-version adjustments compare against the page before as it was stored, not as this loop
    // has already moved it.
    snapshot.CopyPagesFrom(*this);
    for (uint64_t i = 0; i < m_count; ++i) {
        ClsLyricTimingPage& page = m_pages[i];
        // Untimed pages stay -1 instead of being shifted by the lead.
        if (!(page.time >= 0))
            continue;
        double start = NotBelowZero(page.time - lead);
        // Example at lead 0: a worded page at 10 moves to 9. If a blank page before it is due at
        // 9.5, it is held at 9.5; if the page before hides at 9.8, it is held at 9.8. The hide
        // times themselves are not shifted.
        if (version < 1 && page.text.HasText()) {
            start = NotBelowZero(start - 1);
            if (i > 0) {
                const ClsLyricTimingPage& before = snapshot.m_pages[i - 1];
                if (before.text.IsEmpty()) {
                    const double beforeStart = NotBelowZero(before.time - lead);
                    if (start < beforeStart)
                        start = beforeStart;
                }
                if (before.hide >= 0 && start < before.hide)
                    start = before.hide;
            }
        }
        page.time = start;
    }
    // Reached only when pages were read, so a timing without them keeps the lead it read.
    lead = 0;
}

ClsJson& ClsLyricTiming::WriteJson(ClsJson& json) const
{
    json.SetNull();
    json.MakeObject();
    // Version 1 is always written, so reading the result back does not apply the one-second shift
    // again.
    SetMember(json, "version", ClsJson::FromInt32(1));
    SetMember(json, "enabled", ClsJson::FromBool(enabled));
    SetMember(json, "end", ClsJson::FromDouble(end));
    SetMember(json, "lead", ClsJson::FromDouble(lead));
    ClsJson pages = ClsJson::NewArray();
    pages.MakeArray(m_count);
    for (uint64_t i = 0; i < m_count; ++i) {
        const ClsLyricTimingPage& page = m_pages[i];
        ClsJson& element = pages.ElementRef(i);
        element.MakeObject();
        SetMember(element, "text", ClsJson::FromString(page.text));
        // A time of -1 is written as the number -1, which TimeValue reads back as "none".
        SetMember(element, "time", ClsJson::FromDouble(page.time));
        SetMember(element, "hide", ClsJson::FromDouble(page.hide));
        SetMember(element, "confirmed", ClsJson::FromBool(page.confirmed));
    }
    json.SetMember("pages", pages);
    return json;
}

ClsString& ClsLyricTiming::JsonText(ClsString& text) const
{
    // A temporary object is built on each call; nothing is cached.
    ClsJson json;
    WriteJson(json);
    ClsJsonWriter writer;
    writer.Write(json, text);
    return text;
}
