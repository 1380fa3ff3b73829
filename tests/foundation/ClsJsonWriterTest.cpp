/*
 * Checks the exact text ClsJsonWriter produces and that ClsJsonParser reads it back as an equal
 * value. Fixed cases pin the number, string and container forms. A seeded generator drives ten
 * thousand random round trips. A temporary comma-decimal locale shows numbers still use a full
 * stop. Written wraps one Write call and fails the test if Write reports failure.
 */
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Written(const ClsJson& value)
{
    ClsJsonWriter writer;
    ClsString text;
    EXPECT_TRUE(writer.Write(value, text));
    return text.Text();
}

// Random values of every kind, nested up to a few levels, with keys and strings that
// hold quotation marks, backslashes, control characters and code points of every length.
class RandomJson {
public:
    // A fixed seed makes every run generate the same sequence of values.
    explicit RandomJson(uint32_t seed) : m_random(seed) {}

    ClsJson Value(int depth)
    {
        // With depth left there are 7 choices, including object and array; at depth 0 only the 5
        // scalar kinds remain, so nesting stops after depth levels.
        switch (Below(depth > 0 ? 7 : 5)) {
        case 0: return ClsJson::FromString(Text());
        case 1: return ClsJson::FromInt64(Integer());
        case 2: return ClsJson::FromDouble(Real());
        case 3: return ClsJson::FromBool(Below(2) == 1);
        case 4: return ClsJson();
        case 5: {
            ClsJson object = ClsJson::NewObject();
            // Up to 11 members; a repeated random key just overwrites the earlier member through
            // MemberRef.
            for (uint32_t n = Below(12); n > 0; --n)
                object.MemberRef(Text()) = Value(depth - 1);
            return object;
        }
        default: {
            ClsJson array = ClsJson::NewArray();
            for (uint32_t n = Below(10); n > 0; --n)
                array.ElementRef(array.Size()) = Value(depth - 1);
            return array;
        }
        }
    }

private:
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_random() % n); }

    int64_t Integer()
    {
        switch (Below(3)) {
        // Either a small value from -1000 to 999, one of the two int64 extremes, or a full 64-bit
        // draw reinterpreted as signed.
        case 0: return static_cast<int64_t>(Below(2000)) - 1000;
        case 1: return Below(2) ? INT64_MAX : INT64_MIN;
        default: return static_cast<int64_t>(m_random());
        }
    }

    double Real()
    {
        for (;;) {
            double value;
            switch (Below(3)) {
            // Either thousandths from -1000 to just under 1000, a small whole number, or raw
            // random bits.
            case 0: value = (static_cast<double>(Below(2000000)) - 1000000.0) / 1000.0; break;
            case 1: value = static_cast<double>(static_cast<int64_t>(Below(100))); break;
            default: {
                uint64_t bits = m_random();
                memcpy(&value, &bits, sizeof value);
                break;
            }
            }
            // Raw bits can form infinity or NaN, which the writer prints as null and so could not
            // read back as the same real; such draws are retried.
            if (std::isfinite(value))
                return value;
        }
    }

    ClsString Text()
    {
        static const uint32_t kSamples[] = {'a', 'z', ' ', '"', '\\', '/', '\n', '\t', 0x01, 0x1F, 0x7F,
                                            0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0x10000,
                                            0x1F600, 0x20000, 0x10FFFF};
        ClsString text;
        for (uint32_t n = Below(8); n > 0; --n) {
            // Two thirds of the code points come from kSamples, the rest from anywhere between 1
            // and 0x10FFFF.
            uint32_t cp = Below(3) ? kSamples[Below(sizeof kSamples / sizeof kSamples[0])] : 1 + Below(0x10FFFF);
            text.AppendCodePoint(cp);
        }
        return text;
    }

    std::mt19937_64 m_random;
};

} // namespace

TEST(ClsJsonWriterTest, WritesTheExactForms)
{
    struct Case {
        ClsJson value;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Reals keep a decimal point or exponent so they read back as reals (1.0, not 1). They use up
    // to 17 significant digits, so 0.1 prints as 0.10000000000000001, and switch to exponent form
    // from 1e17 up. Infinity and NaN have no JSON form and print as null.
    const Case cases[] = {
        {ClsJson::FromInt64(123), "123"},
        {ClsJson::FromInt64(-1), "-1"},
        {ClsJson::FromInt64(INT64_MIN), "-9223372036854775808"},
        {ClsJson::FromDouble(1.0), "1.0"},
        {ClsJson::FromDouble(0.1), "0.10000000000000001"},
        {ClsJson::FromDouble(1e21), "1e+21"},
        {ClsJson::FromDouble(1e17), "1e+17"},
        {ClsJson::FromDouble(-0.0), "-0.0"},
        {ClsJson::FromDouble(100.0), "100.0"},
        {ClsJson::FromDouble(123456789.0), "123456789.0"},
        {ClsJson::FromDouble(0.5), "0.5"},
        {ClsJson::FromDouble(1e-7), "9.9999999999999995e-08"},
        {ClsJson::FromDouble(5e-324), "4.9406564584124654e-324"},
        {ClsJson::FromDouble(1.7976931348623157e308), "1.7976931348623157e+308"},
        {ClsJson::FromDouble(inf), "null"},
        {ClsJson::FromDouble(std::nan("")), "null"},
        {ClsJson::FromText("a\"b\\c/\n\x01"), "\"a\\\"b\\\\c\\/\\n\\u0001\""},
        {ClsJson::FromText(""), "\"\""},
        {ClsJson::FromBool(true), "true"},
        {ClsJson::FromBool(false), "false"},
        {ClsJson(), "null"},
        {ClsJson::NewObject(), "{}"},
        {ClsJson::NewArray(), "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.value), c.text);

    ClsJson object = ClsJson::NewObject();
    object.MemberRef("a") = ClsJson::FromInt64(1);
    object.MemberRef("b").ElementRef(1) = ClsJson::FromDouble(2.5);
    object.MemberRef("c") = ClsJson::FromText("x");
    // Members are written in visit order, so c precedes a and b; the unset index 0 of b is written
    // as null.
    EXPECT_EQ(Written(object), "{\"c\":\"x\",\"a\":1,\"b\":[null,2.5]}");
}

TEST(ClsJsonWriterTest, KeysAreEscapedSoTheTextReadsBack)
{
    ClsJson object = ClsJson::NewObject();
    object.MemberRef("say \"hi\"\\\n") = ClsJson::FromInt64(1);
    std::string text = Written(object);
    EXPECT_EQ(text, "{\"say \\\"hi\\\"\\\\\\n\":1}");

    ClsJsonParser parser;
    ClsJson back;
    ClsString error;
    // Parsing the written text must give an object equal to the original, escaped key included.
    ASSERT_TRUE(parser.Parse(ClsString(text.c_str()), back, error)) << error.Text();
    EXPECT_TRUE(back.Equals(object));
}

TEST(ClsJsonWriterTest, RandomValuesRoundTripThroughWriterAndReader)
{
    RandomJson random(20240501);
    ClsJsonWriter writer;
    ClsJsonParser parser;
    for (int i = 0; i < 10000; ++i) {
        ClsJson value = random.Value(3);
        ClsString text;
        // Write's result is not checked here; a failed write would surface as a parse error or
        // mismatch below, with the text printed.
        writer.Write(value, text);
        ClsJson back;
        ClsString error;
        ASSERT_TRUE(parser.Parse(text, back, error)) << error.Text() << "\n" << text.Text();
        ASSERT_TRUE(back.Equals(value)) << text.Text();
    }
}

TEST(ClsJsonWriterTest, NumbersUseTheFullStopWhateverTheLocale)
{
    // A locale whose decimal separator is a comma, built in a scratch folder.
    char folder[] = "/tmp/lumenary-locale-XXXXXX";
    // mkdtemp replaces the X characters in place, so folder holds the created path afterwards.
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string source = std::string(folder) + "/comma";
    FILE* file = fopen(source.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", file);
    fclose(file);
    // localedef compiles the numeric-only definition into folder/xx_XX; its exit status is ignored
    // and success is judged by setlocale below.
    std::string command = "localedef -c -i " + source + " -f ANSI_X3.4-1968 " + folder + "/xx_XX >/dev/null 2>&1";
    int built = system(command.c_str());
    (void)built; // localedef reports the missing categories with status 1
    // LOCPATH makes setlocale look for xx_XX in the scratch folder.
    setenv("LOCPATH", folder, 1);
    const char* set = setlocale(LC_NUMERIC, "xx_XX");
    // Restores the C numeric locale, clears LOCPATH and deletes the folder; it runs before the
    // skip too, since GTEST_SKIP returns from the test.
    auto cleanUp = [&] {
        setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        EXPECT_EQ(system((std::string("rm -rf ") + folder).c_str()), 0);
    };
    if (!set) {
        cleanUp();
        GTEST_SKIP() << "localedef could not build a locale";
    }
    char probe[16];
    // snprintf follows the locale, so a comma here confirms the locale is active before the
    // ClsJson checks run.
    snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");

    ClsJson real = ClsJson::FromDouble(0.5);
    EXPECT_EQ(Written(real), "0.5");
    EXPECT_STREQ(real.ToText().Text(), "0.500000");
    EXPECT_DOUBLE_EQ(ClsJson::FromText("2.25").ToDouble(), 2.25);
    ClsJsonParser parser;
    ClsJson back;
    ClsString error;
    // 1e400 overflows a double and fails the whole parse, while 1e-400 underflows and is read as
    // 0.0.
    EXPECT_FALSE(parser.Parse(ClsString("[2.5,1e400]"), back, error));
    ASSERT_TRUE(parser.Parse(ClsString("[2.5,1e-400]"), back, error));
    EXPECT_EQ(back.Element(0).RealValue(), 2.5);
    EXPECT_EQ(back.Element(1).RealValue(), 0.0);
    cleanUp();
}
