/*
 * Pins the chord coding used in lyrics. A chord root becomes a percent sign and one code character
 * that names the note whatever its spelling. Decoding moves that note by semitones and spells it
 * with sharps or flats. The mark functions apply this only inside square brackets. Each test runs
 * the free functions over a table of inputs and expected outputs and reports the input that
 * failed.
 */
#include "songs/ChordMarks.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Copies exactly Length() bytes, so EXPECT_EQ compares the whole coded text against the literal as
// a std::string.
std::string S(const ClsString& text)
{
    return std::string(text.Text(), text.Length());
}

// A sharp and a flat spelling of one note share a code: G# and Ab both become %C. Letters after
// the root, such as m7 or sus4, stay as written, and so do a slash and a plain percent sign as in
// 100%. Non-ASCII text is left alone.
TEST(ChordMarksTest, EncodesRunsOfChordLetters)
{
    const struct {
        const char* text;
        const char* coded;
    } cases[] = {
        {"G", "%B"},          {"Bb", "%2"},      {"Ab", "%C"},       {"C#", "%5"},
        {"G#", "%C"},         {"B#", "%4"},      {"Cb", "%3"},       {"E#", "%9"},
        {"Fb", "%8"},         {"#", "%0"},       {"b", "%0"},        {"b#", "%1"},
        {"#b", "%0"},         {"Am7", "%1m7"},   {"G/B", "%B/%3"},   {"Dsus4", "%6sus4"},
        {"Bbb", "%2"},        {"ABCDEFGAB", "%1"}, {"100%", "100%"}, {"", ""},
        {"[Am]x", "[%1m]x"},  {"Ämen 🎵", "Ämen 🎵"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(EncodeChordRoots(c.text)), c.coded) << c.text;
}

// Decoding adds the transposition modulo 12. %1 (A) moved by 2 is B, by 12 is A again, and by -25
// is one semitone down, G# with sharps. INT32_MAX leaves a remainder of 7, so A becomes E.
// INT32_MIN leaves 4, so A becomes Db with flats.
TEST(ChordMarksTest, DecodesCodesMovedBySemitones)
{
    const struct {
        const char* coded;
        int32_t transposition;
        bool sharps;
        const char* text;
    } cases[] = {
        {"%1", 0, false, "A"},      {"%1", 2, false, "B"},     {"%3", 1, false, "C"},
        {"%C", 1, false, "A"},      {"%0", 0, false, "Ab"},    {"%0", 0, true, "G#"},
        {"%2", -3, false, "G"},     {"%C", 0, false, "Ab"},    {"%C", 0, true, "G#"},
        {"%1", 12, false, "A"},     {"%1", -1, false, "Ab"},   {"%c", 0, false, "Ab"},
        {"%1", -25, true, "G#"},    {"%1", INT32_MAX, false, "E"}, {"%1", INT32_MIN, false, "Db"},
        {"%x", 0, false, "Ab"},     {"%5m7/%8", 2, true, "D#m7/F#"}, {"%5m7/%8", 2, false, "Ebm7/Gb"},
        {"50%", 0, false, "50%"},   {"Am", 3, false, "Am"},    {"Ä %6 🎵", 0, false, "Ä D 🎵"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(DecodeChordRoots(c.coded, c.transposition, c.sharps)), c.text)
            << c.coded << " by " << c.transposition;
}

// C falls with the sharp keys. The empty key, an unknown key such as X and a key with extra
// letters such as Fm7 all choose flats.
TEST(ChordMarksTest, KeysChooseSharpsOrFlats)
{
    const char* sharpKeys[] = {"G", "D", "C", "E", "A", "B", "Am", "Em", "Bm", "F#", "C#m", "G#"};
    const char* flatKeys[] = {"", "F", "Bb", "Eb", "Dm", "Gm", "Cm", "Fm", "Abm", "X", "Fm7"};
    for (const char* key : sharpKeys)
        EXPECT_TRUE(KeyUsesSharps(key)) << key;
    for (const char* key : flatKeys)
        EXPECT_FALSE(KeyUsesSharps(key)) << key;
}

// Only text between an opening bracket and its closing bracket is coded, decoded or stripped. An
// unclosed bracket or a lone closing bracket stays as written, as do the words around the marks.
TEST(ChordMarksTest, MarksAreCodedDecodedAndStrippedInsideBracketsOnly)
{
    const struct {
        const char* lyrics;
        const char* encoded;
        const char* stripped;
    } cases[] = {
        {"[Am7]Lord [G/B]my", "[%1m7]Lord [%B/%3]my", "Lord my"},
        {"[G]Sing [D]now", "[%B]Sing [%6]now", "Sing now"},
        {"Amazing Grace", "Amazing Grace", "Amazing Grace"},
        {"[A][B]", "[%1][%3]", ""},
        {"[b]x", "[%0]x", "x"},
        {"", "", ""},
        {"Bless [E]the Lord [unclosed Am", "Bless [%8]the Lord [unclosed Am", "Bless the Lord [unclosed Am"},
        {"]Be[C]", "]Be[%4]", "]Be"},
        {"Ä[G]men 🎵", "Ä[%B]men 🎵", "Ämen 🎵"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(EncodeChordMarks(c.lyrics)), c.encoded) << c.lyrics;
        EXPECT_EQ(S(StripChordMarks(c.lyrics)), c.stripped) << c.lyrics;
    }
    EXPECT_EQ(S(DecodeChordMarks("[%1m7]Lord [%B/%3]my", false)), "[Am7]Lord [G/B]my");
    EXPECT_EQ(S(DecodeChordMarks("[%0] 100% [%C]", true)), "[G#] 100% [G#]");
    EXPECT_EQ(S(DecodeChordMarks("[%7]", false)), "[Eb]");
    EXPECT_EQ(S(DecodeChordMarks("[%7]", true)), "[D#]");
    // The words outside the marks keep their own capitals and percent signs.
    EXPECT_EQ(S(DecodeChordMarks("Be %5 [%5]", true)), "Be %5 [C#]");
}

// Each of the twelve notes, in either spelling, must code to the same text. It must decode back to
// its own spelling when the matching sharps flag is passed.
TEST(ChordMarksTest, StoredFormRoundTripsEveryNoteInBothSpellings)
{
    const char* flats[] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    const char* sharps[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
    for (int i = 0; i < 12; ++i) {
        std::string flat = std::string("[") + flats[i] + "m]x";
        std::string sharp = std::string("[") + sharps[i] + "m]x";
        EXPECT_EQ(S(DecodeChordMarks(EncodeChordMarks(flat.c_str()), false)), flat);
        EXPECT_EQ(S(DecodeChordMarks(EncodeChordMarks(sharp.c_str()), true)), sharp);
        EXPECT_EQ(S(EncodeChordMarks(flat.c_str())), S(EncodeChordMarks(sharp.c_str())));
    }
}

} // namespace
