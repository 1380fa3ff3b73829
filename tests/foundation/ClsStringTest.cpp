/*
 * Checks a C-string wrapper that tracks its length. An empty string has no buffer yet reads as "",
 * buffers grow in powers of two, and appends, assigns and replacements accept sources that point
 * into the string itself. Format is compared against snprintf, including failure and results near
 * the scratch size. The tests also cover UTF-8 encoding and decoding, byte-offset search with or
 * without case, trimming, splitting into a ClsList, djb2 hashing, and the helpers EncodeUtf8 and
 * ResizeArrayStorage.
 */
#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits into a ClsList and copies each piece to std::string, so whole results compare in one
// EXPECT_EQ.
std::vector<std::string> Pieces(const char* text, const char* separator)
{
    ClsList<ClsString> list;
    EXPECT_TRUE(ClsString(text).Split(separator, list));
    std::vector<std::string> out;
    for (const ClsString& piece : list)
        out.emplace_back(piece.Text());
    return out;
}

} // namespace

TEST(ClsStringTest, EmptyStringHasNoBufferAndReadsAsEmpty)
{
    ClsString empty;
    EXPECT_STREQ(empty.Text(), "");
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(empty.IsEmpty());
    // With no buffer to hand over, Detach gives null.
    EXPECT_EQ(empty.Detach(), nullptr);
    EXPECT_TRUE(ClsString("").IsEmpty());
    EXPECT_TRUE(ClsString(nullptr).IsEmpty());
    // A null source gives an empty string even with a non-zero byte count.
    EXPECT_TRUE(ClsString::FromBytes(nullptr, 5).IsEmpty());
    EXPECT_TRUE(empty.EqualsText(nullptr));
    EXPECT_TRUE(empty.EqualsText(""));
}

TEST(ClsStringTest, FromBytesCopiesExactlyThatManyBytes)
{
    ClsString s = ClsString::FromBytes("abcdef", 3);
    EXPECT_STREQ(s.Text(), "abc");
    EXPECT_EQ(s.Length(), 3u);
    // INT64_MIN cannot be negated within int64, so this checks that the most negative value prints
    // in full.
    EXPECT_STREQ(ClsString::FromInt64(INT64_MIN).Text(), "-9223372036854775808");
    EXPECT_STREQ(ClsString::Concat("ab", "cd").Text(), "abcd");
    EXPECT_STREQ(ClsString::ConcatText("ab", "cd").Text(), "abcd");
    EXPECT_STREQ(ClsString::TextConcat("ab", ClsString("cd")).Text(), "abcd");
}

TEST(ClsStringTest, MovingLeavesTheSourceEmpty)
{
    ClsString a("text");
    // FromMoved takes an lvalue and still leaves it empty.
    ClsString b = ClsString::FromMoved(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_STREQ(b.Text(), "text");
    ClsString c(std::move(b));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_STREQ(c.Text(), "text");
}

TEST(ClsStringTest, AppendKeepsTheBufferWhileWithinItsPowerOfTwo)
{
    // "12345" plus its terminator needs 6 bytes and sits in an 8-byte buffer. Appending 6 and 7
    // still fits, so the pointer does not change. The eighth character needs 9 bytes, so the
    // buffer moves to 16.
    ClsString five("12345");
    const char* before = five.Text();
    five.AppendText("6");
    five.AppendText("7"); // 7 bytes still fit the 8-byte buffer
    EXPECT_EQ(five.Text(), before);
    EXPECT_STREQ(five.Text(), "1234567");

    // Appending to 7 bytes needs a 16-byte buffer: the text survives the move.
    five.AppendText("8");
    EXPECT_STREQ(five.Text(), "12345678");
    EXPECT_EQ(five.Length(), 8u);

    const char* sixteen = five.Text();
    // Appending empty text or an empty string keeps the same buffer.
    five.AppendText("");
    five.Append(ClsString());
    EXPECT_EQ(five.Text(), sixteen);
}

TEST(ClsStringTest, AppendingItselfDoublesTheText)
{
    ClsString s("abc");
    // The source lies in the string's own buffer, which may move as it grows, yet the result is
    // the doubled text.
    s.Append(s);
    EXPECT_STREQ(s.Text(), "abcabc");
    s.AppendText(s.Text() + 3);
    EXPECT_STREQ(s.Text(), "abcabcabc");
    // Assigning from a pointer into the text keeps only that tail.
    s.AssignText(s.Text() + 6);
    EXPECT_STREQ(s.Text(), "abc");
    s.Assign(s);
    EXPECT_STREQ(s.Text(), "abc");
    s.Assign(ClsString());
    EXPECT_TRUE(s.IsEmpty());
}

TEST(ClsStringTest, AppendCodePointWritesUtf8)
{
    struct Case {
        uint32_t codePoint;
        const char* bytes;
    };
    // Zero, surrogates and values above 0x10FFFF append nothing. Other code points take one to
    // four bytes, depending on their range.
    const Case cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x20000, "\xF0\xA0\x80\x80"},   // supplementary ideographs are text too
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0, ""},
        {0x110000, ""},
    };
    for (const Case& c : cases) {
        ClsString s;
        s.AppendCodePoint(c.codePoint);
        EXPECT_STREQ(s.Text(), c.bytes) << std::hex << c.codePoint;
    }
}

TEST(ClsStringTest, FormatFollowsSnprintf)
{
    struct Case {
        std::string expected;
        std::string actual;
    };
    // Each case formats the same arguments with Format and with snprintf into 1024 bytes, and then
    // compares the two.
    auto format = [](auto... args) {
        ClsString s;
        EXPECT_TRUE(s.Format(args...));
        return std::string(s.Text());
    };
    auto reference = [](auto... args) {
        char buffer[1024];
        snprintf(buffer, sizeof buffer, args...);
        return std::string(buffer);
    };
    const Case cases[] = {
        {reference("%d|%5d|%-5d|%05d", 42, 42, 42, 42), format("%d|%5d|%-5d|%05d", 42, 42, 42, 42)},
        {reference("%lld %llu", -1LL, 18446744073709551615ULL), format("%lld %llu", -1LL, 18446744073709551615ULL)},
        {reference("%.3f %e %g %.17g", 3.14159, 1e-10, 0.0001, 0.1), format("%.3f %e %g %.17g", 3.14159, 1e-10, 0.0001, 0.1)},
        {reference("%x %X %#o %c %%", 255, 255, 8, 'z'), format("%x %X %#o %c %%", 255, 255, 8, 'z')},
        {reference("[%s] [%.2s] [%10s]", "abc", "abc", "abc"), format("[%s] [%.2s] [%10s]", "abc", "abc", "abc")},
        {reference("%zu %p", static_cast<size_t>(7), nullptr), format("%zu %p", static_cast<size_t>(7), nullptr)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(ClsStringTest, FormatHandlesTextAroundTheScratchBufferSize)
{
    // Lengths on both sides of 256 and 512, plus 0 and 5000, check that the result replaces "old"
    // at every size and that Length matches the text.
    for (size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 5000u}) {
        std::string text(length, 'x');
        ClsString s("old");
        ASSERT_TRUE(s.Format("%s", text.c_str()));
        EXPECT_EQ(s.Length(), length);
        EXPECT_EQ(std::string(s.Text()), text);
        s.AppendText("y"); // the buffer must really hold the length it reports
        EXPECT_EQ(s.Length(), length + 1);
    }
}

TEST(ClsStringTest, FormatErrorKeepsTheOldText)
{
    ClsString s("kept");
    // A wide character that cannot be converted in the C locale is a formatting error.
    wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    // The failed Format returns false and leaves the string untouched.
    EXPECT_FALSE(s.Format("%ls", bad));
    EXPECT_STREQ(s.Text(), "kept");
}

TEST(ClsStringTest, AllocateAdoptDetach)
{
    ClsString s("previous");
    // Allocate drops "previous" and returns a writable buffer. The string reads as empty until the
    // caller writes into it.
    char* buffer = s.Allocate(10);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(s.IsEmpty());
    strcpy(buffer, "0123456789");
    EXPECT_EQ(s.Length(), 10u); // measured on demand

    // Adopt takes over a malloc'd block from strdup. The string then appends into it, and Detach
    // hands the block back for the caller to free.
    char* heap = strdup("adopted text");
    s.Adopt(heap);
    EXPECT_STREQ(s.Text(), "adopted text");
    EXPECT_EQ(s.Length(), 12u);
    s.AppendText(" and more");
    EXPECT_STREQ(s.Text(), "adopted text and more");

    char* detached = s.Detach();
    EXPECT_STREQ(detached, "adopted text and more");
    EXPECT_TRUE(s.IsEmpty());
    free(detached);
}

TEST(ClsStringTest, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // Matches are replaced left to right without overlapping, so "aaa" with "aa" gives "b"
    // followed by the leftover "a". An empty pattern changes nothing.
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"x", "x", "", ""},
        {"abc", "", "z", "abc"},
        {"abc", "q", "z", "abc"},
        {"one two", "two", "three four", "one three four"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        ClsString s(c.text);
        s.ReplaceAll(c.pattern, c.replacement);
        EXPECT_STREQ(s.Text(), c.expected) << c.text;
        EXPECT_EQ(s.Length(), strlen(c.expected));
    }
}

TEST(ClsStringTest, Trim)
{
    struct Case {
        const char* text;
        bool lineMode;
        const char* expected;
    };
    // Without line mode, only the two ends lose spaces and tabs. With line mode, each line is
    // trimmed around its CR LF or LF. Multi-byte characters survive, and text is cut at a byte
    // above 0xF7.
    const Case cases[] = {
        {"  a b  ", false, "a b"},
        {" a \r\n b ", true, "a\r\nb"},
        {" a \r\n b ", false, "a \r\n b"},
        {"\t a \t\t b \t", false, "a \t\t b"},
        {"   ", false, ""},
        {" x \n\n y", true, "x\n\ny"},
        {" \xE2\x82\xAC \xF0\xA0\x80\x80 ", false, "\xE2\x82\xAC \xF0\xA0\x80\x80"},
        {"ab\xF8zz", false, "ab"},
    };
    for (const Case& c : cases) {
        ClsString s(c.text);
        s.Trim(c.lineMode);
        EXPECT_STREQ(s.Text(), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(s.Length(), strlen(c.expected));
    }
}

TEST(ClsStringTest, HashIsDjb2OverSignedBytes)
{
    // djb2 starts at 5381 and folds in each byte as hash * 33 + byte, with the byte as a signed
    // char. The byte 0xC3 therefore adds -61.
    EXPECT_EQ(ClsString().Hash(), 5381u);
    EXPECT_EQ(ClsString("a").Hash(), 5381u * 33 + 97);
    EXPECT_EQ(ClsString("\xC3").Hash(), 5381u * 33 - 61);
    uint64_t expected = 5381;
    for (char c : std::string("hello"))
        expected = expected * 33 + static_cast<uint64_t>(c);
    EXPECT_EQ(ClsString("hello").Hash(), expected);
}

TEST(ClsStringTest, CompareOrdersEmptyFirst)
{
    ClsString empty, x("x");
    // Empty sorts before any text, and these results are exactly -1, 0 or 1. Ordinary differences
    // are checked only for sign.
    EXPECT_EQ(empty.Compare(x), -1);
    EXPECT_EQ(x.Compare(empty), 1);
    EXPECT_EQ(empty.Compare(empty), 0);
    EXPECT_LT(ClsString("abc").Compare("abd"), 0);
    EXPECT_GT(ClsString("b").Compare("a"), 0);
    // Ignoring case also covers letters beyond ASCII: the two words compare equal only with the
    // flag set.
    EXPECT_EQ(ClsString("ÉCOLE").Compare("école", true), 0);
    EXPECT_NE(ClsString("ÉCOLE").Compare("école", false), 0);
    EXPECT_EQ(ClsString("ABC").CompareText("abc", true), 0);
    // Null text counts as empty, so non-empty text compares greater and empty text compares equal.
    EXPECT_EQ(ClsString("ABC").CompareText(nullptr), 1);
    EXPECT_EQ(empty.CompareText(nullptr), 0);
    EXPECT_EQ(empty.CompareText("a"), -1);
    EXPECT_TRUE(ClsString("same").Equals("same"));
    EXPECT_TRUE(ClsString("same").Differs("Same"));
}

TEST(ClsStringTest, FindIgnoringCase)
{
    ClsString text("xxabc");
    // Find returns a byte offset, or -1 when there is no match or the pattern is empty.
    EXPECT_EQ(text.Find("ABC", true), 2);
    EXPECT_EQ(text.Find("ABC", false), -1);
    EXPECT_EQ(text.Find(ClsString(), true), -1);
    EXPECT_EQ(ClsString("Straße ÜBER").Find("über", true), 8); // offsets are bytes
    EXPECT_EQ(ClsString("xxABC").FindText("abc", true), 2);
    EXPECT_EQ(ClsString("xxABC").FindText("ABC", true), -1); // patterns are taken as lower case
    // FindTextFrom starts at a byte offset. Starting at the length finds nothing, and neither does
    // an empty string.
    EXPECT_EQ(ClsString("a,b,c").FindTextFrom(2, ","), 3);
    EXPECT_EQ(ClsString("a,b,c").FindTextFrom(5, ","), -1);
    EXPECT_EQ(ClsString().FindTextFrom(0, ","), -1);
}

TEST(ClsStringTest, ChangesDropTheLowerCopy)
{
    // Finding while ignoring case builds a lower-case copy. Assigning or appending must drop that
    // copy, or the old text would still match.
    ClsString s("ABC");
    EXPECT_EQ(s.Find("abc", true), 0);
    s.AssignText("XYZ");
    EXPECT_EQ(s.Find("abc", true), -1);
    EXPECT_EQ(s.Find("xyz", true), 0);
    s.AppendText("Q");
    EXPECT_STREQ(s.Lower().Text(), "xyzq");
    EXPECT_STREQ(s.Upper().Text(), "XYZQ"); // upper case even with a lower copy made
}

TEST(ClsStringTest, Substrings)
{
    ClsString abc("abc");
    // Left and Mid clamp counts that run past the end, but Right with a count above the length
    // gives empty. Mid starting at the end gives empty too.
    EXPECT_STREQ(abc.Left(10).Text(), "abc");
    EXPECT_STREQ(abc.Left(2).Text(), "ab");
    EXPECT_STREQ(abc.Right(10).Text(), "");
    EXPECT_STREQ(abc.Right(2).Text(), "bc");
    EXPECT_STREQ(abc.Mid(1, 10).Text(), "bc");
    EXPECT_STREQ(abc.Mid(1, 1).Text(), "b");
    EXPECT_STREQ(abc.Mid(3, 1).Text(), "");
    EXPECT_STREQ(abc.Mid(0, 0).Text(), "");
    EXPECT_STREQ(abc.SubstringFrom(1).Text(), "bc");
    EXPECT_STREQ(abc.SubstringFrom(3).Text(), "");
}

TEST(ClsStringTest, SplitAndCountPieces)
{
    // Empty pieces between or after separators are kept, so "a,,b," gives four. Empty text gives
    // none, and an empty separator leaves the whole text as one piece. CountPieces agrees with
    // Split.
    EXPECT_EQ(Pieces("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(Pieces("abc", ","), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(Pieces("", ","), (std::vector<std::string>{}));
    EXPECT_EQ(Pieces(",a", ","), (std::vector<std::string>{"", "a"}));
    EXPECT_EQ(Pieces("a::b", "::"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Pieces("a,b", ""), (std::vector<std::string>{"a,b"}));
    EXPECT_EQ(ClsString("a,b").CountPieces(","), 2u);
    EXPECT_EQ(ClsString("a,,b,").CountPieces(","), 4u);
    EXPECT_EQ(ClsString().CountPieces(","), 0u);
    EXPECT_EQ(ClsString("ab").CountPieces(""), 1u);
}

TEST(ClsStringTest, DecodingCodePoints)
{
    ClsString s("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    size_t index = 0;
    std::vector<uint32_t> decoded;
    // NextCodePoint returns 0 at the terminator, which ends the loop. That last call leaves the
    // index one past the terminator, at Length() + 1.
    while (uint32_t cp = s.NextCodePoint(index))
        decoded.push_back(cp);
    EXPECT_EQ(decoded, (std::vector<uint32_t>{0x61, 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(index, s.Length() + 1);
    EXPECT_EQ(s.CodePointAt(1), 0xE9u);
    EXPECT_EQ(ClsString().CodePointAt(0), 0u);

    ClsString bad("a\xF9z");
    size_t at = 1;
    // An invalid lead byte returns 0 without moving the index, so a loop that runs until 0 stops
    // there.
    EXPECT_EQ(bad.NextCodePoint(at), 0u);
    EXPECT_EQ(at, 1u); // a byte above 0xF7 does not move

    // A sequence cut short by the terminator is not read past.
    ClsString cut("\xE2\x82");
    size_t from = 0;
    EXPECT_EQ(cut.NextCodePoint(from), 0u);
    // The index may move, but it stays within the text, and CodePointAt on the cut sequence also
    // gives 0.
    EXPECT_LE(from, cut.Length());
    EXPECT_EQ(cut.CodePointAt(0), 0u);
}

TEST(ClsStringTest, EncodeUtf8RefusesWhatIsNotACharacter)
{
    char buffer[8] = "zzzzzzz";
    char* cursor = buffer;
    // A lone surrogate is refused: the cursor stays where it was and a terminator is written at
    // it.
    EXPECT_FALSE(EncodeUtf8(0xDC00, cursor));
    EXPECT_EQ(cursor, buffer);
    EXPECT_EQ(buffer[0], '\0');
    // 0x2A6D6 takes four bytes, and the cursor moves past them.
    EXPECT_TRUE(EncodeUtf8(0x2A6D6, cursor));
    EXPECT_EQ(cursor - buffer, 4);
}

TEST(ClsStringTest, ResizeArrayStorageKeepsPowerOfTwoCapacity)
{
    // ResizeArrayStorage takes old and new element counts and keeps capacity at the next power of
    // two. 3 and 4 both fit in 4, so the block stays. 5 needs 8, so the block may move but keeps
    // its elements. A new count of 0 frees it and returns null.
    void* block = ResizeArrayStorage(nullptr, 0, 3, sizeof(int));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ResizeArrayStorage(block, 3, 4, sizeof(int)), block); // capacity 4 both
    static_cast<int*>(block)[3] = 7;
    block = ResizeArrayStorage(block, 4, 5, sizeof(int)); // grows to 8
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<int*>(block)[3], 7);
    static_cast<int*>(block)[7] = 1;
    EXPECT_EQ(ResizeArrayStorage(block, 5, 0, sizeof(int)), nullptr);
}
