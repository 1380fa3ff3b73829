/*
 * Checks how styled text is built from runs, flattened to plain text, written to and read from
 * JSON, and edited by replacing its whole text. The helpers build styled text from run specs and
 * print it back as a compact string. The tests then compare that string and the plain text against
 * what is expected.
 */
#include "services/ClsStyledText.h"

#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

ClsTextFormat Bold()
{
    ClsTextFormat format;
    // Describe writes "b" only for a bold value of exactly 1.
    format.bold = 1;
    return format;
}

ClsTextFormat Red()
{
    ClsTextFormat format;
    format.colour = static_cast<int32_t>(0xFF0000FFu);
    return format;
}

struct RunSpec {
    const char* text;
    ClsTextFormat format;
};

// Each spec goes through AppendRun, so the tests see whatever joining or dropping AppendRun does.
ClsStyledText Styled(std::initializer_list<RunSpec> runs)
{
    ClsStyledText styled;
    for (const RunSpec& run : runs)
        styled.AppendRun(run.text, run.format);
    return styled;
}

// "[text]" per run, with "b" for bold and "r" for red before the bracket.
std::string Describe(const ClsStyledText& styled)
{
    std::string out;
    for (const ClsTextRun& run : styled.Runs()) {
        if (run.format.bold == 1)
            out += "b";
        // A default format prints no "r", so its colour must be -1. Any other colour, not just
        // Red(), prints as "r".
        if (run.format.colour != -1)
            out += "r";
        out += "[" + std::string(run.text.Text()) + "]";
    }
    return out;
}

ClsJson Parse(const char* text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    // A parse failure is reported with the parser's message, but the test goes on and the JSON is
    // still returned.
    EXPECT_TRUE(parser.Parse(text, json, error)) << error.Text();
    return json;
}

TEST(StyledTextTest, RunsOfOneFormatJoin)
{
    // The two bold pieces merge into one run and the empty run leaves no trace, so only two runs
    // remain.
    ClsStyledText styled = Styled({{"He", Bold()}, {"llo", Bold()}, {"", ClsTextFormat()}, {" world", {}}});
    EXPECT_EQ(Describe(styled), "b[Hello][ world]");
    EXPECT_STREQ(styled.PlainText().Text(), "Hello world");
}

TEST(StyledTextTest, JsonRoundTripAndMismatch)
{
    ClsStyledText styled = Styled({{"Hello", Bold()}, {" world", Red()}});
    ClsJson array;
    styled.ToJson(array);
    ASSERT_EQ(array.Size(), 2u);
    const ClsJson& first = array.Element(0);
    // Each element holds every format field, not only the ones that differ from the default.
    for (const char* key : {"text", "size", "bold", "italic", "underline", "strike", "script", "colour"})
        EXPECT_TRUE(first.HasMember(key)) << key;
    EXPECT_EQ(first.Get("size").Kind(), JsonKind::Real);
    EXPECT_EQ(first.Get("italic").Kind(), JsonKind::Bool);

    ClsStyledText read;
    read.FromJson(array, "Hello world");
    EXPECT_TRUE(ClsStyledText::Compare(read, styled));
    EXPECT_EQ(Describe(read), "b[Hello]r[ world]");

    // Neighbours of one format join; runs that do not spell the text give way to one
    // plain run of the text.
    read.FromJson(Parse(R"([{"text":"A","bold":1},{"text":"B","bold":1,"size":100}])"), "AB");
    // The runs spell "AB", so they are kept and joined even though only one of them sets a size.
    EXPECT_EQ(Describe(read), "b[AB]");
    // The text no longer matches the runs, so a single plain run of the given text replaces them.
    read.FromJson(array, "Something else");
    EXPECT_EQ(Describe(read), "[Something else]");
    EXPECT_EQ(read.Runs().Head()->value.format.size, 100);
    // Empty JSON with empty text gives no runs at all, while empty JSON with some text gives one
    // plain run.
    read.FromJson(ClsJson(), "");
    EXPECT_FALSE(read.HasRuns());
    read.FromJson(ClsJson(), "text");
    EXPECT_EQ(Describe(read), "[text]");
}

struct ReplaceCase {
    const char* name;
    ClsStyledText before;
    const char* text;
    const char* after;
};

TEST(StyledTextTest, ReplaceTextKeepsTheUnchangedEnds)
{
    const ReplaceCase cases[] = {
        {"insert in a plain middle", Styled({{"Hello", Bold()}, {" world", {}}}), "Hello big world",
         "b[Hello][ big world]"},
        {"insert after the bold word takes its format", Styled({{"Hello", Bold()}, {" world", {}}}),
         "Hello! world", "b[Hello!][ world]"},
        {"insert at the start takes the first format", Styled({{"Hello", Bold()}, {" world", {}}}),
         ">Hello world", "b[>Hello][ world]"},
        {"delete across runs", Styled({{"Hello", Bold()}, {" world", Red()}}), "Held", "b[Hel]r[d]"},
        {"replace all", Styled({{"Hello", Bold()}}), "Bye", "b[Bye]"},
        {"to empty", Styled({{"Hello", Bold()}}), "", ""},
        {"no runs", ClsStyledText(), "new", "[new]"},
        {"code points, not bytes", Styled({{"a\xC3\xA9", Bold()}, {"b", Red()}}), "a\xC3\xA8" "b",
         "b[a\xC3\xA8]r[b]"},
        {"a changed last byte of a code point", Styled({{"x", Red()}, {"\xE2\x82\xAC", Bold()}}), "x\xE2\x82\xAB",
         "r[x\xE2\x82\xAB]"},
    };
    for (const ReplaceCase& c : cases) {
        ClsStyledText styled;
        // Each case is const, so its runs are copied into a fresh object before ReplaceText
        // changes them.
        styled.CopyRuns(c.before);
        styled.ReplaceText(c.text);
        EXPECT_EQ(Describe(styled), c.after) << c.name;
        EXPECT_STREQ(styled.PlainText().Text(), c.text) << c.name;
    }
}

} // namespace
