/*
 * Converts an OSIS XML tree into the books and verses tables of a Bible file. The walkers descend
 * from book divisions to chapters and verses and accept both container elements and empty sID/eID
 * milestone pairs. Shared members carry the walk's state across calls: the current book code, the
 * chapters seen, the open chapter and verse, the verse's text and a pending paragraph break.
 * Prepare must succeed before any verse is stored. Every failure writes its message through
 * errorText and returns false, which stops each walk loop.
 */
#include "services/ClsBibleImport.h"

#include "data/ClsDatabase.h"
#include "foundation/BibleBooks.h"
#include "foundation/ClsList.h"
#include "foundation/ClsXml.h"
#include "services/BibleStorage.h"

namespace {

const char* LocalName(const ClsString& name)
{
    const char* text = name.Text();
    for (const char* cursor = text; *cursor; ++cursor) {
        // Only the part after the first colon counts: "osis:verse" gives "verse".
        if (*cursor == ':')
            return cursor + 1;
    }
    return text;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsTextNode(const ClsXml* node)
{
    return node->kind == ClsXml::kText || node->kind == ClsXml::kCData;
}

// An attribute whose value is empty counts as absent.
bool HasAttribute(const ClsXml* node, const char* name)
{
    return BibleXmlAttribute(node, name).HasText();
}

ClsString ReferenceOf(const ClsXml* node)
{
    ClsString reference = BibleXmlAttribute(node, "osisID");
    return reference.HasText() ? reference : BibleXmlAttribute(node, "sID");
}

bool IsEnglish(const ClsString& language)
{
    // The tag is compared with surrounding space removed but case kept. "en-GB" passes through its
    // first three characters "en-"; "EN" does not pass.
    ClsString tag = BibleCollapseSpace(language, false);
    return tag.EqualsText("en") || tag.EqualsText("eng") || tag.Left(3).EqualsText("en-");
}

bool IsEmptyMilestone(const ClsXml* node)
{
    // A milestone whose text is only white space still counts as empty.
    return BibleCollapseSpace(BibleXmlText(node, false), false).IsEmpty();
}

} // namespace

bool BibleXmlIsElement(const ClsXml* node, const char* name)
{
    if (!node || node->kind != ClsXml::kElement)
        return false;
    // The comparison is exact and case-sensitive on the local name, so "ns:p" matches "p" but "pp"
    // does not.
    const char* local = LocalName(node->value);
    const char* end = node->value.Text() + node->value.Length();
    size_t length = size_t(end - local);
    size_t nameLength = 0;
    while (name[nameLength])
        ++nameLength;
    if (length != nameLength)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (local[i] != name[i])
            return false;
    }
    return true;
}

bool BibleXmlBreaksBefore(const ClsXml* node)
{
    if (BibleXmlIsElement(node, "p") || BibleXmlIsElement(node, "l") || BibleXmlIsElement(node, "lb")
        || BibleXmlIsElement(node, "BR"))
        return true;
    // Line breaks and paragraph milestones mark only their start; p and l elements also mark their
    // end. "<l>a</l><l>b</l>" gives mark a mark mark b mark. BibleCollapseSpace then turns the
    // doubled mark into a single line end.
    return BibleXmlIsElement(node, "milestone") && BibleXmlAttribute(node, "type").EqualsText("x-p");
}

bool BibleXmlBreaksAfter(const ClsXml* node)
{
    return BibleXmlIsElement(node, "p") || BibleXmlIsElement(node, "l");
}

namespace {

void AppendXmlText(const ClsXml* node, bool breaks, ClsString& text)
{
    if (IsTextNode(node)) {
        text.Append(node->value);
        return;
    }
    for (const ClsXml* child = node->firstChild; child; child = child->nextSibling) {
        // Attribute values, comments, processing instructions and entity references never count as
        // content text.
        if (child->kind == ClsXml::kAttribute || child->kind == ClsXml::kComment
            || child->kind == ClsXml::kProcessingInstruction || child->kind == ClsXml::kReference)
            continue;
        // Without breaks all text is taken, notes included; this is how attribute values and
        // titles are read.
        if (!breaks) {
            AppendXmlText(child, false, text);
            continue;
        }
        if (BibleXmlIsElement(child, "note") || BibleXmlIsElement(child, "title") || BibleXmlIsElement(child, "NOTE")
            || BibleXmlIsElement(child, "XREF"))
            continue;
        if (BibleXmlBreaksBefore(child))
            text.AppendBytes(&kBibleBreakMark, 1);
        AppendXmlText(child, true, text);
        if (BibleXmlBreaksAfter(child))
            text.AppendBytes(&kBibleBreakMark, 1);
    }
}

} // namespace

ClsString BibleXmlText(const ClsXml* node, bool breaks)
{
    ClsString text;
    if (node)
        AppendXmlText(node, breaks, text);
    return text;
}

ClsString BibleXmlAttribute(const ClsXml* node, const char* name)
{
    if (!node)
        return ClsString();
    for (const ClsXml* child = node->firstChild; child; child = child->nextSibling) {
        // An attribute is a child whose value is its name and whose text children hold its value.
        // The first match wins.
        if (child->kind == ClsXml::kAttribute && child->value.EqualsText(name))
            return BibleXmlText(child, false);
    }
    return ClsString();
}

const ClsXml* BibleXmlChild(const ClsXml* node, const char* name)
{
    if (!node)
        return nullptr;
    for (const ClsXml* child = node->firstChild; child; child = child->nextSibling) {
        if (BibleXmlIsElement(child, name))
            return child;
    }
    return nullptr;
}

ClsString BibleXmlChildText(const ClsXml* node, const char* name)
{
    return BibleXmlText(BibleXmlChild(node, name), false);
}

// Runs of white space become one blank. Blanks at the start and end and after a line end are
// dropped, and a break mark becomes a line end unless one is already last. With breaks on, "  a \t
// b " gives "a b".
ClsString BibleCollapseSpace(const ClsString& text, bool breaks)
{
    // Byte-wise: white space and the break mark are ASCII, and the bytes of other code
    // points never are, so copying them one by one keeps them whole.
    ClsString output;
    const char* bytes = text.Text();
    size_t length = text.Length();
    bool pendingBlank = false;
    auto endsWithLineEnd = [&output] { return output.HasText() && output.Text()[output.Length() - 1] == '\n'; };
    for (size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (breaks && c == kBibleBreakMark) {
            if (!endsWithLineEnd())
                output.AppendText("\n");
            pendingBlank = false;
        } else if (IsSpace(c)) {
            if (output.HasText() && !endsWithLineEnd())
                pendingBlank = true;
        } else {
            if (pendingBlank)
                output.AppendText(" ");
            pendingBlank = false;
            output.AppendBytes(&c, 1);
        }
    }
    return output;
}

bool BibleParseNumber(const ClsString& text, int32_t& value)
{
    if (text.IsEmpty())
        return false;
    int32_t number = 0;
    for (size_t i = 0; i < text.Length(); ++i) {
        char c = text.Text()[i];
        // Testing for more than 100000 before multiplying keeps number * 10 + 9 within int32. The
        // input "007" gives 7; "0", "-1" and "100001" fail.
        if (c < '0' || c > '9' || number > 100000)
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 100000)
        return false;
    value = number;
    return true;
}

bool OsisParseReference(const ClsString& reference, const ClsString& work, ClsString& code, int32_t& chapter, int32_t& verse)
{
    ClsString local = reference;
    // An optional "work:" prefix must equal the translation's abbreviation exactly.
    int64_t colon = reference.FindText(":");
    if (colon >= 0) {
        if (!reference.Left(size_t(colon)).Equals(work))
            return false;
        local = reference.SubstringFrom(size_t(colon) + 1);
    }
    ClsList<ClsString> parts;
    // Exactly book, chapter and verse must remain. "Gen.1.1-Gen.1.3" splits into five parts and
    // "Gen.1.1a" fails its number, so ranges and suffixes are refused.
    if (!local.Split(".", parts) || parts.Count() != 3)
        return false;
    auto* node = parts.Head();
    ClsString bookCodeFound = UsfmCodeOfOsisId(node->value);
    if (bookCodeFound.IsEmpty())
        return false;
    int32_t chapterFound = 0;
    int32_t verseFound = 0;
    if (!BibleParseNumber(node->next->value, chapterFound) || !BibleParseNumber(node->next->next->value, verseFound))
        return false;
    // The outputs are written only on success.
    code = bookCodeFound;
    chapter = chapterFound;
    verse = verseFound;
    return true;
}

// The database, the entry and the error string are held by address and must outlive the import.
ClsBibleImport::ClsBibleImport(ClsDatabase& database, const ClsBibleCatalogEntry& entry, ClsString& error)
    : bibleDatabase(&database), verseInsert(database), translationEntry(&entry), errorText(&error)
{
}

ClsBibleImport::~ClsBibleImport()
{
    verseInsert.Finalize();
}

bool ClsBibleImport::Prepare()
{
    // The verse statement is prepared once and rebound for every verse.
    if (verseInsert.Prepare("INSERT INTO verses(book_id, chapter, verse, text) VALUES(?,?,?,?)"))
        return true;
    return BibleStorageError(*bibleDatabase, *errorText);
}

bool ClsBibleImport::Fail(const char* message)
{
    *errorText = message;
    return false;
}

bool ClsBibleImport::FailWith(const char* message, const ClsString& detail, const char* tail)
{
    *errorText = message;
    errorText->Append(detail);
    errorText->AppendText(tail);
    return false;
}

bool ClsBibleImport::FailAt(const char* message, const ClsString& code, int32_t chapter, int32_t verse)
{
    *errorText = message;
    ClsString where;
    where.Format("%s.%d.%d", code.Text(), chapter, verse);
    errorText->Append(where);
    return false;
}

bool ClsBibleImport::InsertBook(const ClsString& code, const ClsString& name)
{
    if (code.IsEmpty())
        return Fail("Unsupported book identifier. This importer currently supports the 66-book canon.");
    ClsString stored = BibleCollapseSpace(name, false);
    // A name that collapses to nothing falls back to the book code.
    if (stored.IsEmpty())
        stored = code;
    ClsRecordset insert(*bibleDatabase);
    // The books id is the primary key, so a book seen twice fails here.
    if (!insert.Prepare("INSERT INTO books VALUES(?,?)") || !insert.BindText(0, code) || !insert.BindText(1, stored)
        || !insert.Execute())
        return FailWith("Duplicate book or Bible storage error: ", bibleDatabase->ErrorMessage());
    return true;
}

bool ClsBibleImport::StoreBook(const ClsString& code, const ClsString& name)
{
    return InsertBook(code, name);
}

bool ClsBibleImport::StoreVerse(const ClsString& code, int32_t chapter, int32_t verse, const ClsString& text)
{
    // The first pass keeps breaks as line ends. The second pass turns those line ends into blanks,
    // so a verse made only of breaks still counts as empty.
    ClsString collapsed = BibleCollapseSpace(text, true);
    if (BibleCollapseSpace(collapsed, false).IsEmpty())
        return FailAt("Empty verse at ", code, chapter, verse);
    if (!verseInsert.BindText(0, code) || !verseInsert.BindInt(1, chapter) || !verseInsert.BindInt(2, verse)
        || !verseInsert.BindText(3, collapsed) || !verseInsert.Execute(false))
        return FailAt("Duplicate verse or Bible storage error at ", code, chapter, verse);
    // Only verses actually stored are counted.
    ++verseCount;
    return true;
}

bool ClsBibleImport::EnterElement()
{
    // This bounds recursion. Each walker that enters undoes its increment after its loop on every
    // path.
    if (m_depth >= kMaxDepth)
        return Fail("The OSIS document is nested too deeply.");
    ++m_depth;
    return true;
}

void ClsBibleImport::AppendBreak()
{
    // A break outside an open verse is held and placed at the start of the next verse, as for a
    // paragraph that opens before its first verse.
    if (openVerse.HasText())
        verseText.AppendBytes(&kBibleBreakMark, 1);
    else
        pendingBreak = true;
}

bool ClsBibleImport::WalkOsisBooks(const ClsXml* node)
{
    if (!EnterElement())
        return false;
    bool result = true;
    for (const ClsXml* child = node->firstChild; child && result; child = child->nextSibling) {
        // Elements other than books are searched recursively, so books under osisText or other
        // divisions are found. Text directly at this level is ignored.
        if (BibleXmlIsElement(child, "div") && BibleXmlAttribute(child, "type").EqualsText("book")) {
            ClsString code = UsfmCodeOfOsisId(BibleXmlAttribute(child, "osisID"));
            ClsString name = BibleXmlAttribute(child, "n");
            // The name comes from the n attribute, then the English name when the translation's
            // language is English, then the title child; InsertBook finally falls back to the
            // code.
            if (name.IsEmpty() && IsEnglish(translationEntry->language))
                name = EnglishNameOfUsfmCode(code);
            if (name.IsEmpty())
                name = BibleXmlChildText(child, "title");
            if (!InsertBook(code, name)) {
                result = false;
                break;
            }
            bookCode = code;
            // Chapter numbers and held breaks belong to one book and restart with each.
            chaptersSeen.Clear();
            pendingBreak = false;
            // A book that walks cleanly must also leave no verse or chapter milestone open.
            if (WalkOsisBook(child) && openVerse.IsEmpty() && openChapterMilestone.IsEmpty())
                continue;
            // A message already written by the walk is kept.
            if (errorText->IsEmpty())
                *errorText = "Unclosed OSIS verse milestone.";
            result = false;
        } else if (BibleXmlIsElement(child, "header")) {
            continue;
        } else if (BibleXmlIsElement(child, "verse")) {
            result = Fail("OSIS verse found outside a book.");
        } else if (child->kind == ClsXml::kElement) {
            result = WalkOsisBooks(child);
        }
    }
    --m_depth;
    return result;
}

bool ClsBibleImport::WalkChapter(const ClsXml* node)
{
    if (openVerse.HasText())
        return Fail("OSIS verse crosses a chapter boundary.");
    if (HasAttribute(node, "eID")) {
        // An end marker with no chapter open cannot match, since its eID is non-empty and the open
        // milestone is empty.
        if (!BibleXmlAttribute(node, "eID").Equals(openChapterMilestone))
            return Fail("Mismatched OSIS chapter end marker.");
        openChapterMilestone.Clear();
        openChapter = 0;
        return true;
    }
    if (openChapter != 0)
        return Fail("Overlapping OSIS chapters.");
    ClsString reference = ReferenceOf(node);
    ClsString firstVerse = reference;
    // A chapter reference such as "Gen.3" is checked as the verse "Gen.3.1", reusing the verse
    // parser.
    firstVerse.AppendText(".1");
    ClsString code;
    int32_t chapter = 0;
    int32_t verse = 0;
    if (!OsisParseReference(firstVerse, translationEntry->abbreviation, code, chapter, verse) || !code.Equals(bookCode))
        return FailWith("Invalid OSIS chapter reference: ", reference);
    openChapter = chapter;
    // A chapter number may occur only once per book.
    if (chaptersSeen.Contains(chapter))
        return Fail("Duplicate OSIS chapter.");
    chaptersSeen.Set(chapter, true);
    ClsString startId = BibleXmlAttribute(node, "sID");
    // A container chapter must close every verse it opened before it ends.
    if (startId.IsEmpty()) {
        if (!WalkOsisBook(node))
            return false;
        if (openVerse.HasText())
            return Fail("Unclosed OSIS verse at chapter end.");
        openChapter = 0;
        return true;
    }
    if (!IsEmptyMilestone(node))
        return Fail("OSIS chapter start milestones must be empty.");
    openChapterMilestone = startId;
    return true;
}

bool ClsBibleImport::WalkVerse(const ClsXml* node)
{
    if (openVerse.HasText())
        return Fail("Overlapping OSIS verses.");
    ClsString reference = ReferenceOf(node);
    ClsString code;
    // The chapter and verse go into members, so the end milestone can store the verse later.
    // Inside an open chapter the verse must belong to it.
    if (!OsisParseReference(reference, translationEntry->abbreviation, code, verseChapter, verseNumber)
        || !code.Equals(bookCode) || (openChapter != 0 && openChapter != verseChapter))
        return FailWith("Unsupported or mismatched OSIS verse reference: ", reference,
            ". Ranges and suffixes are unsupported.");
    verseText.Clear();
    if (pendingBreak)
        verseText.AppendBytes(&kBibleBreakMark, 1);
    pendingBreak = false;
    ClsString startId = BibleXmlAttribute(node, "sID");
    if (startId.IsEmpty()) {
        // A container verse uses its reference as the open marker, so WalkOsisBook collects the
        // text nested inside it.
        openVerse = reference;
        bool stored = WalkOsisBook(node) && StoreVerse(bookCode, verseChapter, verseNumber, verseText);
        openVerse.Clear();
        verseText.Clear();
        return stored;
    }
    if (!IsEmptyMilestone(node))
        return Fail("OSIS start milestones must be empty.");
    // A start milestone stays open, gathering text from the following siblings and their elements
    // until EndVerse matches this sID.
    openVerse = startId;
    return true;
}

bool ClsBibleImport::EndVerse(const ClsXml* node)
{
    // The end marker must name the open sID and must carry no sID or osisID of its own.
    if (openVerse.IsEmpty() || !BibleXmlAttribute(node, "eID").Equals(openVerse) || HasAttribute(node, "sID")
        || HasAttribute(node, "osisID"))
        return Fail("Mismatched OSIS verse end marker.");
    bool stored = StoreVerse(bookCode, verseChapter, verseNumber, verseText);
    openVerse.Clear();
    verseText.Clear();
    return stored;
}

bool ClsBibleImport::WalkOsisBook(const ClsXml* node)
{
    if (!EnterElement())
        return false;
    bool result = true;
    for (const ClsXml* child = node->firstChild; child && result; child = child->nextSibling) {
        // Notes and titles are skipped here, so their text never enters a verse.
        if (child->kind == ClsXml::kAttribute || BibleXmlIsElement(child, "note") || BibleXmlIsElement(child, "title"))
            continue;
        if (BibleXmlIsElement(child, "div") && BibleXmlAttribute(child, "type").EqualsText("book")) {
            result = Fail("Nested OSIS books are unsupported.");
        } else if (BibleXmlIsElement(child, "chapter")) {
            result = WalkChapter(child);
        } else if (BibleXmlIsElement(child, "verse")) {
            result = HasAttribute(child, "eID") ? EndVerse(child) : WalkVerse(child);
        } else if (IsTextNode(child)) {
            // Text outside any open verse is dropped.
            if (openVerse.HasText())
                verseText.Append(child->value);
        } else if (child->kind == ClsXml::kElement) {
            if (BibleXmlBreaksBefore(child))
                AppendBreak();
            result = WalkOsisBook(child);
            if (result && BibleXmlBreaksAfter(child))
                AppendBreak();
        }
    }
    --m_depth;
    return result;
}
