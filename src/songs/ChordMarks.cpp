/*
 * Converts chord names in lyrics between letters and a "%"-plus-hex-digit code, or removes chord
 * marks, working byte by byte. WalkMarks copies text outside marks as it is and gives each mark,
 * from its "[" up to its "]", to the encoder or decoder, or skips it. The public functions choose
 * its mode or run the encoder or decoder over a whole text. Codes count semitones from A = 1 to
 * G#/Ab = 12.
 */
#include "songs/ChordMarks.h"

#include <cstring>

namespace {

// Indexed by code minus one: code 1 (A) is index 0, and code 12 is index 11.
const char* const kFlatNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
const char* const kSharpNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
const char kHexDigits[] = "0123456789ABCDEF";

bool IsChordLetter(char c)
{
    return (c >= 'A' && c <= 'G') || c == '#' || c == 'b';
}

int RootValue(char c)
{
    switch (c) {
    case 'A': return 1;
    case 'B': return 3;
    case 'C': return 4;
    case 'D': return 6;
    case 'E': return 8;
    case 'F': return 9;
    case 'G': return 11;
    default: return 0; // a run that begins with a sign has no root
    }
}

// The code of a run of chord letters, from its first two bytes.
int RunCode(const char* run, size_t length)
{
    // For example, "Bb" is 3 - 1 = 2 and "G#" is 11 + 1 = 12 (digit C). "Ab" wraps from 1 to 12,
    // and "Gbb" is coded by "Gb" alone as 10.
    int value = RootValue(run[0]);
    if (length >= 2) {
        if (run[1] == '#')
            value += 1;
        else if (run[1] == 'b')
            value = value == 1 ? 12 : value - 1;
    }
    // "#b" has no root and no digit of its own: it is written as the lone sign is.
    return value < 0 ? 0 : value;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void AppendEncoded(ClsString& out, const char* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        // Other bytes pass as they are, so the mark text "[D/F#" becomes "[%6/%A".
        if (!IsChordLetter(text[i])) {
            size_t start = i;
            while (i < length && !IsChordLetter(text[i]))
                ++i;
            out.AppendBytes(text + start, i - start);
            continue;
        }
        size_t start = i;
        while (i < length && IsChordLetter(text[i]))
            ++i;
        char code[2] = {'%', kHexDigits[RunCode(text + start, i - start)]};
        out.AppendBytes(code, 2);
    }
}

void AppendDecoded(ClsString& out, const char* text, size_t length, int32_t transposition, bool sharps)
{
    size_t i = 0;
    while (i < length) {
        const char* percent = static_cast<const char*>(memchr(text + i, '%', length - i));
        if (!percent) {
            out.AppendBytes(text + i, length - i);
            return;
        }
        size_t at = static_cast<size_t>(percent - text);
        out.AppendBytes(text + i, at - i);
        if (at + 1 >= length) {
            // A final "%" has no code after it: it stays as it is.
            out.AppendText("%");
            return;
        }
        // The value is widened before the transposition is added. C++ % keeps the dividend's sign,
        // so a negative result is lifted by 12: code 1 (A) moved by -3 gives -3, then 9, written
        // F# or Gb.
        int64_t e = (static_cast<int64_t>(HexValue(text[at + 1])) + transposition - 1) % 12;
        if (e < 0)
            e += 12;
        out.AppendText(sharps ? kSharpNames[e] : kFlatNames[e]);
        i = at + 2;
    }
}

enum class MarkWork { Encode, Decode, Strip };

ClsString WalkMarks(const ClsString& lyrics, MarkWork work, bool sharps)
{
    ClsString out;
    const char* text = lyrics.Text();
    const size_t length = lyrics.Length();
    size_t p = 0;
    while (p < length) {
        const char* open = static_cast<const char*>(memchr(text + p, '[', length - p));
        if (!open)
            break;
        size_t openAt = static_cast<size_t>(open - text);
        // The search starts at the "[", so a mark ends at the first "]" after it, and a second "["
        // before that is plain mark text.
        const char* close = static_cast<const char*>(memchr(open, ']', length - openAt));
        if (!close)
            break; // an unclosed mark is kept with the rest of the text
        size_t closeAt = static_cast<size_t>(close - text);
        out.AppendBytes(text + p, openAt - p);
        switch (work) {
        case MarkWork::Encode:
            AppendEncoded(out, open, closeAt - openAt);
            // p stays on the "]", so the next plain-text copy starts with it and the mark keeps
            // both brackets.
            p = closeAt;
            break;
        case MarkWork::Decode:
            AppendDecoded(out, open, closeAt - openAt, 0, sharps);
            p = closeAt;
            break;
        case MarkWork::Strip:
            p = closeAt + 1;
            break;
        }
    }
    if (p < length)
        out.AppendBytes(text + p, length - p);
    return out;
}

} // namespace

ClsString EncodeChordRoots(const ClsString& text)
{
    ClsString out;
    AppendEncoded(out, text.Text(), text.Length());
    return out;
}

ClsString DecodeChordRoots(const ClsString& text, int32_t transposition, bool sharps)
{
    ClsString out;
    AppendDecoded(out, text.Text(), text.Length(), transposition, sharps);
    return out;
}

bool KeyUsesSharps(const ClsString& key)
{
    const char* text = key.Text();
    // Only the first two bytes count. A flat sign gives flats and a sharp sign sharps; Am, Bm and
    // Em give sharps and other minors flats. Of the letters A to G with no sign or m, only F gives
    // flats, and an empty key gives false.
    if (!text[0])
        return false;
    if (text[1] == 'b')
        return false;
    if (text[1] == '#')
        return true;
    if (text[1] == 'm')
        return text[0] == 'A' || text[0] == 'B' || text[0] == 'E';
    return text[0] == 'A' || text[0] == 'B' || text[0] == 'C' || text[0] == 'D' || text[0] == 'E' || text[0] == 'G';
}

ClsString EncodeChordMarks(const ClsString& lyrics)
{
    return WalkMarks(lyrics, MarkWork::Encode, false);
}

ClsString DecodeChordMarks(const ClsString& lyrics, bool sharps)
{
    return WalkMarks(lyrics, MarkWork::Decode, sharps);
}

ClsString StripChordMarks(const ClsString& lyrics)
{
    return WalkMarks(lyrics, MarkWork::Strip, false);
}
