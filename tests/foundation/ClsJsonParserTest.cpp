/*
 * Tests ClsJsonParser's entry points: Parse, which needs the whole text to be one value;
 * ParseFrom, which stops after the first value; ParseLimited, which takes a nesting bound from the
 * caller; and ParseEach, which hands over the elements of a top-level array, or a non-array value
 * whole, one by one. Read runs one entry point and turns the result into an Outcome, writing each
 * success back out through ClsJsonWriter so the expectations are the writer's compact text. It
 * also checks that a failure leaves the out value untouched and that a success empties the error
 * text. The tables pin down the accepted leniencies, string decoding, error line numbers, nesting
 * limits and how objects are built.
 */
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Selects the parser method that Read calls; Limited64 passes kJsonLanNestingLimit, which the
// table below shows admits 64 levels and rejects 65.
enum class Entry { Parse, ParseFrom, Limited64 };

// On failure, kind is the kind of the untouched out value, not of anything parsed.
struct Outcome {
    bool ok;
    std::string text;   // the value as the writer writes it, or the error text
    JsonKind kind;
};

Outcome Read(Entry entry, const std::string& input)
{
    ClsJsonParser parser;
    // The out value and error start non-empty, so the checks below can see whether the parser left
    // one unchanged or cleared the other.
    ClsJson value = ClsJson::FromText("untouched");
    ClsString error("stale");
    // Built from bytes and a size, so NUL bytes inside the input stay in the text.
    ClsString text = ClsString::FromBytes(input.data(), input.size());
    bool ok = false;
    switch (entry) {
    case Entry::Parse: ok = parser.Parse(text, value, error); break;
    case Entry::ParseFrom: ok = parser.ParseFrom(text, value, error); break;
    case Entry::Limited64: ok = parser.ParseLimited(text, value, error, kJsonLanNestingLimit); break;
    }
    if (!ok) {
        // A failed parse leaves the out value exactly as it was.
        EXPECT_EQ(value.ToText(), "untouched") << input;
        return {false, error.Text(), value.Kind()};
    }
    EXPECT_TRUE(error.IsEmpty()) << input;
    ClsJsonWriter writer;
    ClsString written;
    // The writer's compact output is the form every expected text in the tables uses.
    writer.Write(value, written);
    return {true, written.Text(), value.Kind()};
}

std::string Nested(int depth)
{
    // Gives depth nested empty arrays; for example, 3 gives "[[[]]]".
    return std::string(depth, '[') + std::string(depth, ']');
}

// Error texts for Parse failures; lines count from 1.
const char* kInvalidLine1 = "Error: invalid Json (line 1)";
const char* kBadStructure = "Invalid JSON structure or nesting limit exceeded";

} // namespace

TEST(ClsJsonParserTest, ReadsTheGrammarWithItsLeniencies)
{
    struct Case {
        Entry entry;
        std::string input;
        bool ok;
        std::string expected;
    };
    // Objects accept a trailing comma and single-quoted keys, but arrays reject a trailing comma
    // and string values reject single quotes. With a repeated key, the later value wins. ParseFrom
    // reads the first value and ignores the rest, so "01" yields 0, and an empty text yields null.
    // Integers overflowing int64 fail, 1e400 fails, while 1e-400 underflows to 0.0. Both
    // byte-order marks are skipped, but a mark alone fails. Under Limited64, a pre-scan rejects
    // single-quoted keys, unbalanced closers and unterminated strings with kBadStructure. Quote
    // characters inside strings do not upset the pre-scan, and "[}" passes it only to fail in the
    // parse proper.
    const Case cases[] = {
        {Entry::Parse, "[1,2,]", false, kInvalidLine1},
        {Entry::Parse, "{\"a\":1,}", true, "{\"a\":1}"},
        {Entry::Parse, "{,}", false, kInvalidLine1},
        {Entry::Parse, "{}", true, "{}"},
        {Entry::Parse, " [ ] ", true, "[]"},
        {Entry::Parse, "{'a':1}", true, "{\"a\":1}"},
        {Entry::Parse, "{'it\\'s':1}", true, "{\"it's\":1}"},
        {Entry::Parse, "['a']", false, kInvalidLine1},
        {Entry::Parse, "{\"a\":1,\"a\":2}", true, "{\"a\":2}"},
        {Entry::Parse, "{\"a\" : [true,false,null]}", true, "{\"a\":[true,false,null]}"},
        {Entry::Parse, "{\"a\" 1}", false, kInvalidLine1},
        {Entry::Parse, "{\"a\":1 \"b\":2}", false, kInvalidLine1},
        {Entry::Parse, "{a:1}", false, kInvalidLine1},
        {Entry::Parse, "[1 2]", false, kInvalidLine1},
        {Entry::Parse, "[", false, kInvalidLine1},
        {Entry::Parse, "{\"a\":", false, kInvalidLine1},
        {Entry::Parse, "\"open", false, kInvalidLine1},
        {Entry::Parse, "", false, "Expected a JSON value"},
        {Entry::ParseFrom, "", true, "null"},
        {Entry::Parse, "1 2", false, "Unexpected characters after JSON value"},
        {Entry::ParseFrom, "1 2", true, "1"},
        {Entry::ParseFrom, "{\"a\":1} trailing } ] garbage", true, "{\"a\":1}"},
        {Entry::Parse, "truex", false, "Unexpected characters after JSON value"},
        {Entry::Parse, "[truex]", false, kInvalidLine1},
        {Entry::Parse, "tru", false, kInvalidLine1},
        {Entry::Parse, "nul", false, kInvalidLine1},
        // Numbers.
        {Entry::Parse, "-0", true, "0"},
        {Entry::Parse, "1.0", true, "1.0"},
        {Entry::Parse, "1e2", true, "100.0"},
        {Entry::Parse, "-1.5E-3", true, "-0.0015"},
        {Entry::Parse, "9223372036854775807", true, "9223372036854775807"},
        {Entry::Parse, "-9223372036854775808", true, "-9223372036854775808"},
        {Entry::Parse, "9223372036854775808", false, kInvalidLine1},
        {Entry::Parse, "1e400", false, kInvalidLine1},
        {Entry::Parse, "-1e400", false, kInvalidLine1},
        {Entry::Parse, "1e-400", true, "0.0"},
        {Entry::Parse, "4e-320", true, "3.999955468730732e-320"},
        {Entry::Parse, "01", false, "Unexpected characters after JSON value"},
        {Entry::ParseFrom, "01", true, "0"},
        {Entry::Parse, "+1", false, kInvalidLine1},
        {Entry::Parse, ".5", false, kInvalidLine1},
        {Entry::Parse, "1.", false, kInvalidLine1},
        {Entry::Parse, "1.e5", false, kInvalidLine1},
        {Entry::Parse, "1e", false, kInvalidLine1},
        {Entry::Parse, "1e+", false, kInvalidLine1},
        {Entry::Parse, "-", false, kInvalidLine1},
        {Entry::Parse, "0x10", false, "Unexpected characters after JSON value"},
        // Byte-order marks.
        {Entry::Parse, "\xFE\xFF{}", true, "{}"},
        {Entry::Parse, "\xEF\xBB\xBF{}", true, "{}"},
        {Entry::ParseFrom, "\xEF\xBB\xBF[1]", true, "[1]"},
        {Entry::Parse, "\xEF\xBB\xBF", false, kInvalidLine1},
        // Nesting within ParseLimited's pre-scan.
        {Entry::Limited64, Nested(64), true, std::string(64, '[') + std::string(64, ']')},
        {Entry::Limited64, Nested(65), false, kBadStructure},
        {Entry::Limited64, "{'a':1}", false, kBadStructure},
        {Entry::Limited64, "[\"it's\"]", true, "[\"it's\"]"},
        {Entry::Limited64, "[\"\\\"[\"]", true, "[\"\\\"[\"]"},
        {Entry::Limited64, "[}", false, kInvalidLine1},
        {Entry::Limited64, "]", false, kBadStructure},
        {Entry::Limited64, "[\"open]", false, kBadStructure},
        {Entry::Limited64, "", false, "Expected a JSON value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Outcome outcome = Read(c.entry, c.input);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.text, c.expected);
    }
    // Kind follows the spelling, not the value: "-0" is an integer, while "1.0" and "1e2" are
    // reals even though they are whole numbers.
    EXPECT_EQ(Read(Entry::Parse, "-0").kind, JsonKind::Integer);
    EXPECT_EQ(Read(Entry::Parse, "1.0").kind, JsonKind::Real);
    EXPECT_EQ(Read(Entry::Parse, "1e2").kind, JsonKind::Real);
}

TEST(ClsJsonParserTest, DecodesStringsAndKeys)
{
    struct Case {
        std::string input; // the body of a one-string array
        std::string expected;
    };
    const Case cases[] = {
        {"a\\\\", "a\\"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u00E9x", "\xC3\xA9x"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}, // an escaped surrogate pair is one code point
        {"\\uD840\\uDC00", "\xF0\xA0\x80\x80"},
        {"\\ud83d", ""},                        // a lone surrogate half is dropped
        {"\\ude00x", "x"},
        {"\\ud83dx", "x"},
        {"\\x41", "41"},                        // an unknown escape drops both characters
        {"\\\"\\/\\b\\f\\n\\r\\t", "\"/\b\f\n\r\t"},
        {"\\u41", "A"},                         // fewer than four characters
        {"\\u 4z", "\x04"},                     // read as sscanf reads "%04lX"
        {"\\u0x4Fy", "Oy"},
        {"\\uzzzzq", "q"},
        {"\\u0000", ""},
        {"tab\there", "tab\there"},             // raw control characters are accepted
        {"\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"},
        {"a\xF8" "b", "a"},                      // a byte above 0xF7 ends the string
        {"\xC0\xAF", "/"},                      // an over-long sequence is re-encoded
    };
    // Each body is wrapped as the only string of an array, so the result is element 0; an input
    // that failed to parse would stop the test at the ASSERT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ClsJsonParser parser;
        ClsJson value;
        ClsString error;
        std::string text = "[\"" + c.input + "\"]";
        ASSERT_TRUE(parser.Parse(ClsString(text.c_str()), value, error)) << error.Text();
        EXPECT_EQ(std::string(value.Element(0).StringValue().Text()), c.expected);
    }

    // Keys are decoded like strings, so escaped quotation marks and \u escapes work.
    ClsJsonParser parser;
    ClsJson value;
    ClsString error;
    ASSERT_TRUE(parser.Parse(ClsString("{\"a\\u0041\":1,\"q\\\"k\":2}"), value, error));
    EXPECT_EQ(value.Member("aA").ToInt64(), 1);
    EXPECT_EQ(value.Member("q\"k").ToInt64(), 2);
}

TEST(ClsJsonParserTest, ErrorsNameTheLineReached)
{
    struct Case {
        std::string input;
        int line;
    };
    const Case cases[] = {
        {"[1,\n2,\n@]", 3},
        {"[\"a\nb\",\n@]", 3},  // a line feed inside a string counts
        {"\r\n\r\n  x", 3},
        {"{\"k\nk\":1,\n@}", 3},
        {"[\"a\\\nb\" @]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ClsJsonParser parser;
        ClsJson value;
        ClsString error;
        EXPECT_FALSE(parser.Parse(ClsString(c.input.c_str()), value, error));
        EXPECT_EQ(std::string(error.Text()), "Error: invalid Json (line " + std::to_string(c.line) + ")");
    }
}

TEST(ClsJsonParserTest, OneParserReadsTextsInTurn)
{
    ClsJsonParser parser;
    ClsJson value;
    ClsString error;
    EXPECT_FALSE(parser.Parse(ClsString("\n\n@"), value, error));
    EXPECT_TRUE(parser.Parse(ClsString("{\"n\":5}"), value, error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(value.Member("n").ToInt64(), 5);
    EXPECT_FALSE(parser.Parse(ClsString("@"), value, error));
    EXPECT_STREQ(error.Text(), kInvalidLine1);
    // A failed parse leaves the value from the previous successful one in place.
    EXPECT_EQ(value.Member("n").ToInt64(), 5);
}

TEST(ClsJsonParserTest, EveryEntryPointBoundsTheNesting)
{
    // 512 levels read; deeper texts fail instead of exhausting the stack.
    EXPECT_TRUE(Read(Entry::Parse, Nested(512)).ok);
    EXPECT_EQ(Read(Entry::Parse, Nested(513)).text, kBadStructure);
    EXPECT_EQ(Read(Entry::ParseFrom, Nested(513)).text, kBadStructure);
    std::string deepObject;
    for (int i = 0; i < 600; ++i)
        deepObject += "{\"k\":";
    // 600 unclosed objects fail on the nesting bound with kBadStructure rather than with an
    // end-of-text error.
    EXPECT_EQ(Read(Entry::ParseFrom, deepObject).text, kBadStructure);
    // A million unclosed brackets are refused by the bound before the stack runs out.
    EXPECT_EQ(Read(Entry::Parse, std::string(1000000, '[')).text, kBadStructure);

    ClsJsonParser parser;
    ClsJson value;
    ClsString error;
    // A limit of 1000 does not let 600 levels through, so the 512-level bound still applies.
    EXPECT_FALSE(parser.ParseLimited(ClsString(Nested(600).c_str()), value, error, 1000));
    EXPECT_STREQ(error.Text(), kBadStructure);
    // The limit is inclusive: three levels pass with limit 3 and fail with limit 2.
    EXPECT_TRUE(parser.ParseLimited(ClsString(Nested(3).c_str()), value, error, 3));
    EXPECT_FALSE(parser.ParseLimited(ClsString(Nested(3).c_str()), value, error, 2));
}

TEST(ClsJsonParserTest, TextWithNulBytesIsReadToItsLength)
{
    // Eight bytes: a NUL inside the string and another after the closing bracket.
    std::string input("[\"a\0b\"]\0", 8);
    Outcome outcome = Read(Entry::Parse, input);
    // Parse treats the trailing NUL as text after the value, while ParseFrom stops before it and
    // drops the NUL inside the string, leaving "ab".
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Unexpected characters after JSON value");
    outcome = Read(Entry::ParseFrom, input);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text, "[\"ab\"]");
}

TEST(ClsJsonParserTest, NumbersReadExactlyAsTheCLibraryReadsThem)
{
    // A fixed seed makes every run check the same 20,000 texts.
    std::mt19937_64 random(7);
    ClsJsonParser parser;
    for (int n = 0; n < 20000; ++n) {
        // Integer digits, fraction digits and an exponent of varied lengths.
        std::string text = random() % 2 ? "-" : "";
        int whole = static_cast<int>(random() % 20);
        // The first digit is 1 to 9, so no text has the leading zero that Parse rejects.
        text += std::to_string(1 + random() % 9);
        for (int i = 0; i < whole; ++i)
            text += static_cast<char>('0' + random() % 10);
        bool real = random() % 4 != 0;
        if (real) {
            text += '.';
            for (int i = 0, f = 1 + static_cast<int>(random() % 20); i < f; ++i)
                text += static_cast<char>('0' + (i < 3 && random() % 3 == 0 ? 0 : random() % 10));
            if (random() % 2)
                text += "e" + std::to_string(static_cast<int>(random() % 80) - 40);
        }
        ClsJson value;
        ClsString error;
        bool read = parser.Parse(ClsString(text.c_str()), value, error);
        if (!real) {
            errno = 0;
            long long expected = strtoll(text.c_str(), nullptr, 10);
            // An integer must parse exactly when strtoll can hold it; ERANGE marks overflow, which
            // the parser must reject.
            ASSERT_EQ(read, errno != ERANGE) << text;
            if (read) {
                ASSERT_EQ(value.IntegerValue(), expected) << text;
            }
            continue;
        }
        ASSERT_TRUE(read) << text;
        double expected = strtod(text.c_str(), nullptr);
        ASSERT_TRUE(value.IsReal()) << text;
        double got = value.RealValue();
        // memcmp compares the bits, so even the last rounding step and the sign of zero must match
        // strtod.
        ASSERT_EQ(memcmp(&expected, &got, sizeof expected), 0) << text;
    }
}

TEST(ClsJsonParserTest, ParseEachHandsOverTheElementsOfWhatParseAccepts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* handed; // the elements handed over, as compact text, joined by " "
    } const cases[] = {
        {"[]", true, ""},
        {" [ ] ", true, ""},
        {"[1, \"two\", [3, 4], {\"five\": 5}]", true, "1 \"two\" [3,4] {\"five\":5}"},
        {"{\"id\": 1}", true, "{\"id\":1}"},
        {"7", true, "7"},
        {"\xEF\xBB\xBF[1]", true, "1"},
        {"[1, 2", false, "1 2"},
        {"[1, 2] 3", false, "1 2"},
        {"[1 2]", false, "1"},
        {"[1,]", false, "1"},
        {"[", false, ""},
        {"", false, ""},
        {"[1] [2]", false, "1"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        ClsJsonParser parser;
        ClsJsonWriter writer;
        std::string handed;
        ClsString error;
        // Elements are handed over as they are read, so a text that fails later has still handed
        // over its earlier elements; "[1, 2" hands over 1 and 2. Returning true asks for the next
        // element.
        bool ok = parser.ParseEach(test.text, [&](ClsJson& element) {
            ClsString text;
            writer.Write(element, text);
            handed += (handed.empty() ? "" : " ") + std::string(text.Text());
            return true;
        }, error);
        EXPECT_EQ(ok, test.ok);
        EXPECT_EQ(handed, test.handed);
        // The error text is set exactly when the call fails.
        EXPECT_EQ(error.IsEmpty(), ok);
        ClsJson whole;
        ClsString wholeError;
        EXPECT_EQ(parser.Parse(test.text, whole, wholeError), ok); // the same texts as Parse
    }

    // A refusal stops the reading without an error text.
    ClsJsonParser parser;
    ClsString error;
    int seen = 0;
    // The callback returns false on its second call, so 3 is never handed over. The call fails but
    // leaves the error empty.
    EXPECT_FALSE(parser.ParseEach("[1, 2, 3]", [&](ClsJson&) { return ++seen < 2; }, error));
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(error.IsEmpty());
}

// The reader gathers an object's members and builds the object at its closing brace;
// the result must be what inserting the members one by one with MemberRef gives, in
// walk order too (the writer's text shows it), including repeated keys and objects
// larger than what is gathered.
TEST(ClsJsonParserTest, ObjectsEqualMemberByMemberInsertion)
{
    auto text = [](const ClsJson& value) {
        ClsJsonWriter writer;
        ClsString out;
        writer.Write(value, out);
        return std::string(out.Text());
    };
    auto read = [&](const std::string& input) {
        ClsJsonParser parser;
        ClsJson value;
        ClsString error;
        EXPECT_TRUE(parser.Parse(ClsString(input.c_str()), value, error)) << input << ": " << error.Text();
        return value;
    };
    // (Copying a value would change its walk order, so the expected value is built in
    // place.)
    auto keyed = [](int count, int repeatEvery, ClsJson& expected) {
        // Builds the input text and the expected object together, inserting into expected in the
        // same order as the keys appear in the text.
        std::string input = "{";
        expected.MakeObject();
        for (int i = 0; i < count; ++i) {
            // Every repeatEvery-th entry reuses the earlier key i/2; for example, with repeatEvery
            // 4, entry 3 reuses k1 and entry 7 reuses k3.
            int key = repeatEvery > 0 && i % repeatEvery == repeatEvery - 1 ? i / 2 : i;
            std::string name = "k" + std::to_string(key);
            input += (i ? ",\"" : "\"") + name + "\":" + std::to_string(i);
            expected.MemberRef(name.c_str()) = ClsJson::FromInt64(i);
        }
        return input + "}";
    };
    // Key counts on both sides of 64 and well past it, with and without repeated keys.
    for (auto [count, repeatEvery] : {std::pair{1, 0}, {13, 0}, {63, 0}, {64, 0}, {65, 0}, {200, 0}, {13, 4},
                                      {64, 7}, {100, 9}, {200, 50}}) {
        ClsJson expected;
        std::string input = keyed(count, repeatEvery, expected);
        ClsJson value = read(input);
        EXPECT_EQ(text(value), text(expected)) << count << " keys, repeat every " << repeatEvery;
        EXPECT_TRUE(value.Equals(expected));
    }

    // A repeated key whose earlier value was an object of nine members (16 buckets):
    // the object read for it afterwards keeps that bucket count, also across a
    // scalar in between.
    std::string nine = "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9}";
    std::string later = "{\"p\":1,\"q\":2,\"x\":3}";
    for (const std::string& between : {std::string(), std::string(",\"o\":5")}) {
        // Mirrors the text read below: "o" first gets nine members, then "z" is added, then "o"
        // optionally becomes the scalar 5, and finally "o" is made an object again with p, q and
        // x.
        ClsJson expected = ClsJson::NewObject();
        ClsJson& o = expected.MemberRef("o");
        for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
            o.MemberRef(k) = ClsJson::FromInt64(k[0] - 'a' + 1);
        expected.MemberRef("z") = ClsJson::FromInt64(0);
        // Stands for the ",\"o\":5" member that sits between the two objects in the text.
        if (!between.empty())
            o.SetInt64(5);
        o.MakeObject();
        o.MemberRef("p") = ClsJson::FromInt64(1);
        o.MemberRef("q") = ClsJson::FromInt64(2);
        o.MemberRef("x") = ClsJson::FromInt64(3);
        ClsJson value = read("{\"o\":" + nine + ",\"z\":0" + between + ",\"o\":" + later + "}");
        EXPECT_EQ(text(value.Member("o")), text(o)) << between;
        EXPECT_NE(text(o), text(read(later))); // the case differs from a fresh object
        EXPECT_EQ(text(value), text(expected));
    }
}
