/*
 * Checks the lyric spelling rewrite against tables built the way a country's dictionary gives
 * them, where each variant of a group maps, with each of eight endings, to the country's word. The
 * cases expect case to be kept, along with apostrophes both curly and straight and chord marks in
 * brackets inside or around words. They expect words with an ending outside the table, mixed case,
 * a following non-ASCII letter, and text after an unclosed bracket to be left alone.
 */
#include "data/LyricSpellingRewrite.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// The table a country's dictionary gives: every variant of a group, with every
// ending, maps to the country's word with that ending.
void AddGroup(ClsLyricSpellingEntries& entries, const char* target, std::initializer_list<const char*> variants)
{
    // For example, saviour with 's gives the key saviour's and the US value savior's; the empty
    // ending covers the bare word.
    static const char* const kEndings[] = {"", "s", "ed", "ing", "'s", "s'", "er", "er's"};
    for (const char* variant : variants) {
        for (const char* ending : kEndings) {
            // Each group lists the target among its variants, so the country's own spelling also
            // maps to itself.
            std::string key = std::string(variant) + ending;
            std::string value = std::string(target) + ending;
            entries.Set(ClsString(key.c_str()), ClsString(value.c_str()));
        }
    }
}

ClsLyricSpellingEntries Table(const char* country)
{
    ClsLyricSpellingEntries entries;
    std::string code = country;
    // Any other code, the empty one included, leaves the table empty.
    if (code == "US") {
        AddGroup(entries, "honor", {"honour", "honor"});
        AddGroup(entries, "color", {"colour", "color"});
        AddGroup(entries, "savior", {"saviour", "savior"});
    } else if (code == "UK") {
        AddGroup(entries, "colour", {"colour", "color"});
        AddGroup(entries, "labour", {"labour", "labor"});
    } else if (code == "CA") {
        AddGroup(entries, "realize", {"realise", "realize"});
    }
    return entries;
}

std::string Rewrite(const char* country, const char* text)
{
    ClsString result = RewriteLyricSpelling(ClsString(text), Table(country));
    // Built with the length, so bytes such as \xFF are kept as they are.
    return std::string(result.Text(), result.Length());
}

} // namespace

TEST(LyricSpellingRewriteTest, RewritesWordsKeepingCaseApostrophesAndChordMarks)
{
    struct Case {
        const char* country;
        const char* text;
        const char* expected;
    } cases[] = {
        {"US", "Sing of the Savio[G]ur\u2019s \u2018honour\u2019", "Sing of the Savio[G]r\u2019s \u2018honor\u2019"},
        {"US", "honour Honour HONOUR HoNoUr", "honor Honor HONOR HoNoUr"},
        {"US", "honoured honourable", "honored honourable"},
        {"US", "colour-blind", "color-blind"},
        {"US", "honour\u2014glory", "honor\u2014glory"},
        {"US", "colour\u00e9", "colour\u00e9"},
        {"US", "saviours' praise", "saviors' praise"},
        {"US", "honour'", "honor'"},
        {"US", "[D] honour", "[D] honor"},
        {"US", "honour[D] now", "honor[D] now"},
        {"US", "co[C]lour", "co[C]lor"},
        {"US", "[C]colour[G]s", "[C]color[G]s"},
        {"US", "honour [G unclosed honour", "honor [G unclosed honour"},
        {"US", "honour\xFFhonour", "honor\xFFhonor"},
        {"US", "colour\xE2\x80", "colour\xE2\x80"},
        {"UK", "color[G]s COLOR CoLoR colour", "colour[G]s COLOUR CoLoR colour"},
        {"UK", "laborer's", "labourer's"},
        {"CA", "realise colour judgement", "realize colour judgement"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Rewrite(test.country, test.text), test.expected) << test.country << ": " << test.text;
}

TEST(LyricSpellingRewriteTest, AnEmptyTableChangesNothing)
{
    // The empty country code yields an empty table, so even the unclosed bracket and chord-split
    // word come back unchanged.
    EXPECT_EQ(Rewrite("", "Savio[G]ur\u2019s [unclosed honour"), "Savio[G]ur\u2019s [unclosed honour");
}
