#pragma once
// The walk that turns a parsed OSIS document into the books and verses rows of a new
// Bible file, with the small XML and text helpers that the importers of both XML formats
// share. The walk is strict: ranges, overlapping or unclosed markers and books outside
// the canon stop it with a message for the user in the error text.

#include "data/ClsRecordset.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsBibleCatalogEntry;
class ClsDatabase;
class ClsXml;

// The break mark inside gathered text; BibleCollapseSpace turns it into "\n".
inline constexpr char kBibleBreakMark = '\x1e';

bool BibleXmlIsElement(const ClsXml* node, const char* name);
bool BibleXmlBreaksBefore(const ClsXml* node);
bool BibleXmlBreaksAfter(const ClsXml* node);
ClsString BibleXmlText(const ClsXml* node, bool breaks);
ClsString BibleXmlAttribute(const ClsXml* node, const char* name);
const ClsXml* BibleXmlChild(const ClsXml* node, const char* name);
ClsString BibleXmlChildText(const ClsXml* node, const char* name);
ClsString BibleCollapseSpace(const ClsString& text, bool breaks);
bool BibleParseNumber(const ClsString& text, int32_t& value);
bool OsisParseReference(const ClsString& reference, const ClsString& work, ClsString& code, int32_t& chapter, int32_t& verse);

class ClsBibleImport {
public:
    // The walk goes no deeper than this many elements, whatever tree it is given.
    static constexpr int32_t kMaxDepth = 256;

    ClsBibleImport(ClsDatabase& database, const ClsBibleCatalogEntry& entry, ClsString& error);
    ClsBibleImport(const ClsBibleImport&) = delete;
    ClsBibleImport& operator=(const ClsBibleImport&) = delete;
    ~ClsBibleImport();

    // Prepares the verse statement; the importer calls it once its tables exist.
    bool Prepare();

    bool StoreBook(const ClsString& code, const ClsString& name);
    bool StoreVerse(const ClsString& code, int32_t chapter, int32_t verse, const ClsString& text);
    // The entry point, called with the osisText element.
    bool WalkOsisBooks(const ClsXml* node);
    bool WalkOsisBook(const ClsXml* node);

    int32_t VerseCount() const { return verseCount; }

    bool pendingBreak = false;
    ClsDatabase* bibleDatabase = nullptr;
    ClsRecordset verseInsert;
    const ClsBibleCatalogEntry* translationEntry = nullptr;
    ClsString* errorText = nullptr;
    int32_t verseCount = 0;
    ClsString bookCode;
    ClsString openVerse;
    ClsString verseText;
    int32_t verseChapter = 0;
    int32_t verseNumber = 0;
    int32_t openChapter = 0;
    ClsString openChapterMilestone;
    ClsMap<int64_t, bool> chaptersSeen;

private:
    bool Fail(const char* message);
    bool FailWith(const char* message, const ClsString& detail, const char* tail = "");
    bool FailAt(const char* message, const ClsString& code, int32_t chapter, int32_t verse);
    bool InsertBook(const ClsString& code, const ClsString& name);
    bool EnterElement();
    void AppendBreak();
    bool WalkChapter(const ClsXml* node);
    bool WalkVerse(const ClsXml* node);
    bool EndVerse(const ClsXml* node);

    int32_t m_depth = 0;
};
