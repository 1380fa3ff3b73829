/*
 * MakeOsisBible writes the whole document into one string and counts verses and chapters as it
 * writes them, so the counts and last verse ID it returns always describe the text actually
 * produced. The generator and its seed are fixed, so every call yields the same bytes and a test
 * can rely on exact counts and on the final ID. Book and testament groups are opened and closed in
 * document order, and verses are spread over the chapters to reach the fixed total.
 */
#pragma once
// A generated Bible in OSIS XML, the size of a real one: 66 books with their real
// chapter counts, 31,102 verses, about 6.8 MB. Verse texts are made from a fixed word
// list by a fixed-seed generator, with the inline markup, references and comments that
// real OSIS files carry. Used by the parser tests and the parser benchmark.

#include <cstdint>
#include <string>

// verses and chapters count the elements written, not the table totals; lastVerseId ends as
// "Rev.22.26".
struct OsisFixture {
    std::string text;
    uint64_t verses = 0;
    uint64_t chapters = 0;
    std::string lastVerseId;
};

inline OsisFixture MakeOsisBible()
{
    struct Book {
        const char* id;
        int chapters;
    };
    static const Book kBooks[] = {
        {"Gen", 50}, {"Exod", 40}, {"Lev", 27}, {"Num", 36}, {"Deut", 34}, {"Josh", 24}, {"Judg", 21},
        {"Ruth", 4}, {"1Sam", 31}, {"2Sam", 24}, {"1Kgs", 22}, {"2Kgs", 25}, {"1Chr", 29}, {"2Chr", 36},
        {"Ezra", 10}, {"Neh", 13}, {"Esth", 10}, {"Job", 42}, {"Ps", 150}, {"Prov", 31}, {"Eccl", 12},
        {"Song", 8}, {"Isa", 66}, {"Jer", 52}, {"Lam", 5}, {"Ezek", 48}, {"Dan", 12}, {"Hos", 14},
        {"Joel", 3}, {"Amos", 9}, {"Obad", 1}, {"Jonah", 4}, {"Mic", 7}, {"Nah", 3}, {"Hab", 3},
        {"Zeph", 3}, {"Hag", 2}, {"Zech", 14}, {"Mal", 4}, {"Matt", 28}, {"Mark", 16}, {"Luke", 24},
        {"John", 21}, {"Acts", 28}, {"Rom", 16}, {"1Cor", 16}, {"2Cor", 13}, {"Gal", 6}, {"Eph", 6},
        {"Phil", 4}, {"Col", 4}, {"1Thess", 5}, {"2Thess", 3}, {"1Tim", 6}, {"2Tim", 4}, {"Titus", 3},
        {"Phlm", 1}, {"Heb", 13}, {"Jas", 5}, {"1Pet", 5}, {"2Pet", 3}, {"1John", 5}, {"2John", 1},
        {"3John", 1}, {"Jude", 1}, {"Rev", 22},
    };
    static const char* const kWords[] = {
        "and", "the", "LORD", "said", "unto", "them", "behold", "light", "earth", "waters", "heaven",
        "people", "went", "came", "shall", "be", "upon", "city", "king", "house", "word", "spirit",
        "blessed", "mercy", "peace", "glory", "righteous", "wilderness", "mountain", "children",
        "covenant", "everlasting", "servant", "bread", "vineyard", "shepherd", "morning", "evening",
    };
    constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
    // These totals must match the sum of the chapter counts in kBooks, which is 1189; otherwise
    // the spread below would not add up to 31,102.
    constexpr int kTotalChapters = 1189;
    constexpr int kTotalVerses = 31102;

    OsisFixture fixture;
    std::string& out = fixture.text;
    // Reserving just above the expected size avoids repeated reallocation while millions of
    // characters are appended.
    out.reserve(7000000);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.bibletechnologies.net/2003/OSIS/namespace osisCore.2.1.1.xsd\">\n"
           "<osisText osisIDWork=\"Generated\" osisRefWork=\"Bible\" xml:lang=\"en\">\n"
           "<header><work osisWork=\"Generated\"><title>Generated Bible &amp; Test Text</title>"
           "<type type=\"OSIS\">Bible</type></work></header>\n";

    uint32_t seed = 20240611;
    // A linear congruential step that wraps at 2^32 through unsigned overflow; the low 8 bits,
    // which repeat with short periods in such a generator, are dropped and the upper 24 returned.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int chapterIndex = 0;
    for (const Book& book : kBooks) {
        // The Old Testament group opens before the first book and is closed when Matthew opens the
        // New Testament group; the final closing tags close that one.
        if (&book == &kBooks[0])
            out += "<div type=\"bookGroup\"><title>Old Testament</title>\n";
        else if (std::string(book.id) == "Matt")
            out += "</div>\n<div type=\"bookGroup\"><title>New Testament</title>\n";
        out += "<!-- ";
        out += book.id;
        out += " -->\n<div type=\"book\" osisID=\"";
        out += book.id;
        out += "\" canonical=\"true\"><title type=\"main\" short=\"";
        out += book.id;
        out += "\">The Book of ";
        out += book.id;
        out += "</title>\n";
        for (int chapter = 1; chapter <= book.chapters; ++chapter, ++chapterIndex) {
            std::string chapterId = std::string(book.id) + "." + std::to_string(chapter);
            out += "<chapter osisID=\"" + chapterId + "\">\n";
            // Spread the verses as 26 or 27 a chapter.
            int verses = kTotalVerses / kTotalChapters + (chapterIndex < kTotalVerses % kTotalChapters ? 1 : 0);
            for (int verse = 1; verse <= verses; ++verse) {
                std::string verseId = chapterId + "." + std::to_string(verse);
                out += "  <verse osisID=\"" + verseId + "\">";
                // Between 8 and 22 words per verse.
                int words = 8 + static_cast<int>(next() % 15);
                for (int w = 0; w < words; ++w) {
                    if (w > 0)
                        out += ' ';
                    // One draw picks both the word, from its low bits, and the markup, from bits
                    // 12 and up; each of the five markup cases comes about once in 23 words and
                    // the rest are plain.
                    uint32_t pick = next();
                    const char* word = kWords[pick % kWordCount];
                    switch ((pick >> 12) % 23) {
                    case 0:
                        out += "<transChange type=\"added\">";
                        out += word;
                        out += "</transChange>";
                        break;
                    case 1:
                        out += word;
                        out += " &amp;";
                        break;
                    case 2:
                        out += word;
                        out += "&#x2019;s";
                        break;
                    case 3:
                        // This case ignores the drawn word.
                        out += "<divineName>Lord</divineName>";
                        break;
                    case 4:
                        out += "<w lemma=\"strong:H";
                        out += std::to_string(pick % 8674);
                        out += "\" morph=\"x\">";
                        out += word;
                        out += "</w>";
                        break;
                    default:
                        out += word;
                    }
                }
                // Every ninth verse gets a footnote; the second test draws another number, so
                // footnoted verses advance the generator one step further.
                if (verse % 9 == 0)
                    out += "<note type=\"x-footnote\" n=\"a\">Or, &quot;the ";
                if (verse % 9 == 0)
                    out += kWords[next() % kWordCount] + std::string("&quot;</note>");
                out += ".</verse>\n";
                ++fixture.verses;
                // Overwritten for each verse, so it holds the last one when the loops end.
                fixture.lastVerseId = verseId;
            }
            out += "</chapter>\n";
            ++fixture.chapters;
        }
        out += "</div>\n";
    }
    out += "</div>\n</osisText>\n</osis>\n";
    return fixture;
}
