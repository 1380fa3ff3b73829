/*
 * Manages text as a list of formatted runs. AppendRun keeps neighbouring runs of equal format
 * merged and never stores an empty run, and FromJson, AppendRange and ReplaceText all build
 * through it. Offsets into the plain text are byte offsets. FormatAt and AppendRange find them by
 * walking the runs and adding up their lengths. ReplaceText keeps the formats of the unchanged
 * beginning and end, trimmed to whole UTF-8 characters, and gives the changed middle one format.
 * Compare treats two texts as equal when their JSON forms are equal.
 */
#include "services/ClsStyledText.h"

#include "foundation/ClsJson.h"

namespace {

// A UTF-8 continuation byte has the form 10xxxxxx. For example, 0xA9 & 0xC0 is 0x80, a
// continuation byte, while 'A' (0x41) gives 0x40, which is not.
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

// Number members that are absent keep their default.
int32_t IntOr(const ClsJson& value, int32_t fallback)
{
    // A present value is read as a 64-bit integer and then narrowed to 32 bits.
    return value.IsNull() ? fallback : static_cast<int32_t>(value.ToInt64());
}

} // namespace

bool ClsTextFormat::Equals(const ClsTextFormat& other) const
{
    // Seven fields, with size compared exactly as a double.
    return bold == other.bold && italic == other.italic && underline == other.underline && strike == other.strike
           && script == other.script && colour == other.colour && size == other.size;
}

ClsString ClsStyledText::PlainText() const
{
    ClsString text;
    for (const ClsTextRun& run : m_runs)
        text.Append(run.text);
    return text;
}

void ClsStyledText::AppendRun(const ClsString& text, const ClsTextFormat& format)
{
    // Because empty runs are never stored, each run's length moves the offset walks forward.
    if (text.IsEmpty())
        return;
    // Appending "b" after a run "a" of the same format gives one run "ab" rather than two.
    if (ClsList<ClsTextRun>::Node* last = m_runs.Tail(); last && last->value.format.Equals(format)) {
        last->value.text.Append(text);
        return;
    }
    m_runs.Append(ClsTextRun{text, format});
}

void ClsStyledText::ToJson(ClsJson& array) const
{
    array.SetNull();
    array.MakeArray(m_runs.Count());
    uint64_t index = 0;
    for (const ClsTextRun& run : m_runs) {
        ClsJson& element = array.ElementRef(index++);
        element.MakeObject();
        SetMember(element, "text", ClsJson::FromString(run.text));
        SetMember(element, "size", ClsJson::FromDouble(run.format.size));
        // bold is written as a number because it has a third state, -1 (inherit). italic,
        // underline and strike are written as booleans.
        SetMember(element, "bold", ClsJson::FromInt32(run.format.bold));
        SetMember(element, "italic", ClsJson::FromBool(run.format.italic));
        SetMember(element, "underline", ClsJson::FromBool(run.format.underline));
        SetMember(element, "strike", ClsJson::FromBool(run.format.strike));
        SetMember(element, "script", ClsJson::FromInt32(run.format.script));
        SetMember(element, "colour", ClsJson::FromInt32(run.format.colour));
    }
}

void ClsStyledText::FromJson(const ClsJson& array, const ClsString& text)
{
    m_runs.Clear();
    for (uint64_t i = 0; i < array.Size(); ++i) {
        const ClsJson& element = array.Element(i);
        ClsString runText;
        element.Get("text").GetString(runText);
        ClsTextFormat format;
        const ClsJson& size = element.Get("size");
        // A size that is absent or not a number keeps the default of 100.
        if (size.IsNumber())
            format.size = size.ToDouble();
        format.bold = IntOr(element.Get("bold"), format.bold);
        format.italic = element.Get("italic").ToBool();
        format.underline = element.Get("underline").ToBool();
        format.strike = element.Get("strike").ToBool();
        format.script = IntOr(element.Get("script"), format.script);
        format.colour = IntOr(element.Get("colour"), format.colour);
        AppendRun(runText, format);
    }
    // If the runs spell "ab" but text is "abc", or the array is empty while text is not, the runs
    // are dropped. They are replaced by one default-format run holding text.
    if (PlainText().Differs(text)) {
        m_runs.Clear();
        AppendRun(text, ClsTextFormat());
    }
}

ClsTextFormat ClsStyledText::FormatAt(size_t offset) const
{
    // With runs "ab" (bold) and "cd" (plain), offset 2 is not below 2 but is below 4, so it gets
    // plain. An offset past the end gets the last run's format.
    size_t start = 0;
    for (const ClsTextRun& run : m_runs) {
        start += run.text.Length();
        if (offset < start)
            return run.format;
    }
    return m_runs.Tail() ? m_runs.Tail()->value.format : ClsTextFormat();
}

void ClsStyledText::AppendRange(ClsStyledText& out, size_t from, size_t to) const
{
    // Each run is clipped to [from, to). With runs "ab" and "cd" and the range [1, 3), the first
    // run gives "b" and the second gives "c". The loop stops once a run ends at or beyond to.
    size_t start = 0;
    for (const ClsTextRun& run : m_runs) {
        const size_t runEnd = start + run.text.Length();
        const size_t a = from > start ? from : start;
        const size_t b = to < runEnd ? to : runEnd;
        if (b > a)
            out.AppendRun(run.text.Mid(a - start, b - a), run.format);
        start = runEnd;
        if (start >= to)
            break;
    }
}

void ClsStyledText::ReplaceText(const ClsString& text)
{
    const ClsString old = PlainText();
    const char* a = old.Text();
    const char* b = text.Text();
    const size_t oldLength = old.Length();
    const size_t newLength = text.Length();
    const size_t shorter = oldLength < newLength ? oldLength : newLength;

    // Common beginning and end, both ending on whole code points.
    size_t prefix = 0;
    // Longest run of equal leading bytes.
    while (prefix < shorter && a[prefix] == b[prefix])
        ++prefix;
    // If the byte after the shared prefix is a continuation byte in either text, the prefix ends
    // inside a character, so it backs off to the lead byte. For "é" (C3 A9) against "è" (C3 A8),
    // the scan stops at 1, and A9 is a continuation byte, so prefix becomes 0.
    while (prefix > 0 && ((prefix < oldLength && IsContinuationByte(a[prefix]))
                          || (prefix < newLength && IsContinuationByte(b[prefix]))))
        --prefix;
    size_t suffix = 0;
    // Bounded by shorter - prefix so the suffix cannot overlap the prefix. For "abc" against
    // "abXc", prefix is 2 and the limit is 1, so suffix is 1 and the middle is "X".
    while (suffix < shorter - prefix && a[oldLength - 1 - suffix] == b[newLength - 1 - suffix])
        ++suffix;
    // The suffix bytes are equal in both texts, so checking the old text alone shows whether the
    // suffix starts inside a character.
    while (suffix > 0 && IsContinuationByte(a[oldLength - suffix]))
        --suffix;

    ClsStyledText fitted;
    AppendRange(fitted, 0, prefix);
    // Uses the format of the last unchanged character, or the first character's format when the
    // change starts the text.
    const ClsTextFormat middleFormat = FormatAt(prefix > 0 ? prefix - 1 : 0);
    // For a pure deletion the middle is empty, and AppendRun adds nothing.
    fitted.AppendRun(text.Mid(prefix, newLength - suffix - prefix), middleFormat);
    // If the suffix's first run has the middle's format, AppendRun merges the two.
    AppendRange(fitted, oldLength - suffix, oldLength);
    m_runs.Swap(fitted.m_runs);
}

bool ClsStyledText::Compare(const ClsStyledText& a, const ClsStyledText& b)
{
    // Runs are compared through their JSON form, so every format field and every run text counts.
    ClsJson left, right;
    a.ToJson(left);
    b.ToJson(right);
    return left.Equals(right);
}

void ClsStyledText::CopyRuns(const ClsStyledText& other)
{
    // The check skips assigning a list to itself.
    if (this != &other)
        m_runs.Assign(other.m_runs);
}
