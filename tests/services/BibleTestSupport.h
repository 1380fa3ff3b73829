#pragma once
// Builds Bible files for the Bible tests and benchmarks the way the Bibles screen's
// importer does: a new file in the DELETE journal mode, stamped and given its tables,
// one transaction around the OSIS walk and the translation row. Also generates OSIS
// documents of any size.

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsXml.h"
#include "foundation/ClsXmlParser.h"
#include "services/BibleStorage.h"
#include "services/ClsBibleImport.h"

#include <string>

// The osisText element of a parsed document, or nullptr.
inline const ClsXml* FindOsisText(const ClsXml* node)
{
    for (const ClsXml* child = node->firstChild; child; child = child->nextSibling) {
        if (BibleXmlIsElement(child, "osisText"))
            return child;
        if (child->kind == ClsXml::kElement)
            if (const ClsXml* found = FindOsisText(child))
                return found;
    }
    return nullptr;
}

// Imports the OSIS text into a new Bible file at path. The entry names the translation;
// its abbreviation is taken from the osisText's osisIDWork when it has one.
inline bool ImportOsis(const std::string& xml, const std::string& path, ClsBibleCatalogEntry& entry,
    ClsString& error, int32_t* verses = nullptr)
{
    ClsXml document;
    ClsXmlParser parser(true);
    if (!parser.Parse(xml.c_str(), document, error))
        return false;
    const ClsXml* osisText = FindOsisText(&document);
    if (!osisText) {
        error = "No osisText element.";
        return false;
    }
    ClsString work = BibleXmlAttribute(osisText, "osisIDWork");
    if (work.HasText())
        entry.abbreviation = work;
    ClsString language = BibleXmlAttribute(osisText, "xml:lang");
    if (language.HasText())
        entry.language = language;
    ClsDatabase database;
    if (!database.Open(path.c_str(), kBibleBusyTimeoutMs) || !database.Execute("PRAGMA journal_mode=DELETE"))
        return BibleStorageError(database, error);
    ClsString stamp;
    stamp.Format("PRAGMA application_id=%d", kBibleApplicationId);
    if (!database.Execute(stamp) || !database.Execute("PRAGMA user_version=1") || !database.BeginTransaction())
        return BibleStorageError(database, error);
    bool ok = true;
    for (const char* statement : kBibleTableStatements)
        ok = ok && database.Execute(statement);
    if (!ok) {
        database.RollbackTransaction();
        return BibleStorageError(database, error);
    }
    {
        ClsBibleImport import(database, entry, error);
        ok = import.Prepare() && import.WalkOsisBooks(osisText);
        if (verses)
            *verses = import.VerseCount();
    }
    if (ok) {
        ClsRecordset insert(database);
        ok = insert.Prepare("INSERT INTO translation VALUES(1,?,?,?,?)") && insert.BindText(0, entry.name)
            && insert.BindText(1, entry.abbreviation) && insert.BindText(2, entry.language)
            && insert.BindText(3, entry.copyright) && insert.Execute();
        if (!ok)
            BibleStorageError(database, error);
    }
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction() || BibleStorageError(database, error);
}

// An OSIS document around the given content of one osisText.
inline std::string OsisDocument(const std::string& body, const std::string& work = "KJV", const std::string& lang = "en")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\">"
           "<osisText osisIDWork=\"" + work + "\" xml:lang=\"" + lang + "\"><header><work osisWork=\"" + work
        + "\"><title>Test</title></work></header>" + body + "</osisText></osis>";
}

// A whole canon of generated text: books of chapters of verses, milestones in every
// other book and containers in the rest, with paragraphs and notes mixed in.
inline std::string GeneratedOsisBible(int chaptersPerBook, int versesPerChapter)
{
    static const char* const kOsisIds[] = {"Gen", "Exod", "Lev", "Num", "Deut", "Josh", "Judg", "Ruth", "1Sam",
        "2Sam", "1Kgs", "2Kgs", "1Chr", "2Chr", "Ezra", "Neh", "Esth", "Job", "Ps", "Prov", "Eccl", "Song", "Isa",
        "Jer", "Lam", "Ezek", "Dan", "Hos", "Joel", "Amos", "Obad", "Jonah", "Mic", "Nah", "Hab", "Zeph", "Hag",
        "Zech", "Mal", "Matt", "Mark", "Luke", "John", "Acts", "Rom", "1Cor", "2Cor", "Gal", "Eph", "Phil", "Col",
        "1Thess", "2Thess", "1Tim", "2Tim", "Titus", "Phlm", "Heb", "Jas", "1Pet", "2Pet", "1John", "2John",
        "3John", "Jude", "Rev"};
    std::string body = "<div type=\"bookGroup\">";
    for (int b = 0; b < 66; ++b) {
        std::string id = kOsisIds[b];
        body += "<div type=\"book\" osisID=\"" + id + "\">";
        bool milestones = b % 2 == 0;
        for (int c = 1; c <= chaptersPerBook; ++c) {
            std::string chapter = id + "." + std::to_string(c);
            body += milestones ? "<chapter sID=\"" + chapter + "\" osisID=\"" + chapter + "\"/><p>"
                               : "<chapter osisID=\"" + chapter + "\">";
            for (int v = 1; v <= versesPerChapter; ++v) {
                std::string verse = chapter + "." + std::to_string(v);
                std::string text = "And the words of verse " + std::to_string(v) + " were  spoken\n in chapter "
                    + std::to_string(c) + "<note>a note</note> plainly.";
                if (milestones)
                    body += "<verse sID=\"" + verse + "\" osisID=\"" + verse + "\"/>" + text + "<verse eID=\"" + verse + "\"/>";
                else
                    body += "<verse osisID=\"" + verse + "\">" + text + "</verse>";
            }
            body += milestones ? "</p><chapter eID=\"" + chapter + "\"/>" : "</chapter>";
        }
        body += "</div>";
    }
    body += "</div>";
    return OsisDocument(body);
}
