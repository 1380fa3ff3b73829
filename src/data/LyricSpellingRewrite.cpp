/*
 * Rewrites the spelling of lyric words from a table of lowercase keys to replacement spellings,
 * keeping chord marks in square brackets where they belong. RewriteLyricSpelling walks the UTF-8
 * text once: bracketed parts and non-word characters between words are copied unchanged, and each
 * word is gathered with its apostrophes and any chord marks inside it. A two-byte prefix set built
 * from the keys passes most words over; Replacement looks up the rest, keeping the written case
 * pattern and curly apostrophes, and PutMarksBack puts marks back into a changed word by
 * edit-distance alignment.
 */
#include "data/LyricSpellingRewrite.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kRightQuote[] = "\xE2\x80\x99"; // U+2019

// The byte length of the character at p (never past end) and whether it is a
// word character: ASCII letters, digits and "_", and code points from U+0080 up
// except U+2000 to U+206F. Bytes that cannot start a sequence are one-byte
// non-word characters.
size_t CharAt(const unsigned char* p, const unsigned char* end, bool& word)
{
    unsigned char lead = *p;
    size_t available = static_cast<size_t>(end - p);
    if (lead < 0x80) {
        word = (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || (lead >= '0' && lead <= '9')
            || lead == '_';
        return 1;
    }
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        word = false;
        return 1;
    }
    // A sequence cut short at the end of the text is read from the bytes that remain, so the
    // returned length never runs past end; continuation bytes are not checked.
    length = std::min(length, available);
    for (size_t k = 1; k < length; ++k)
        codePoint = (codePoint << 6) | (p[k] & 0x3F);
    word = codePoint >= 0x80 && !(codePoint >= 0x2000 && codePoint <= 0x206F);
    return length;
}

bool IsRightQuote(const unsigned char* p, const unsigned char* end)
{
    return end - p >= 3 && std::memcmp(p, kRightQuote, 3) == 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The new word with the old word's chord marks placed by a byte alignment of
// minimal edit distance.
void PutMarksBack(
    const std::string& oldWord, const std::string& newWord, const std::vector<std::string>& marks, std::string& out)
{
    size_t n = oldWord.size();
    size_t m = newWord.size();
    size_t width = m + 1;
    // For each i and j, d holds the edit distance between the old word's bytes from i and the new
    // word's bytes from j, filled backwards from the ends.
    std::vector<uint32_t> d((n + 1) * width);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return d[i * width + j]; };
    for (size_t i = n + 1; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            if (i == n)
                at(i, j) = static_cast<uint32_t>(m - j);
            else if (j == m)
                at(i, j) = static_cast<uint32_t>(n - i);
            else if (oldWord[i] == newWord[j])
                at(i, j) = at(i + 1, j + 1);
            else
                at(i, j) = 1 + std::min({at(i + 1, j + 1), at(i + 1, j), at(i, j + 1)});
        }
    }
    // marks[i] holds the marks that stood before byte i of the old word, and marks[n] those after
    // its last byte.
    auto marksAt
        = [&](size_t i) -> const std::string* { return i < marks.size() && !marks[i].empty() ? &marks[i] : nullptr; };
    size_t i = 0;
    size_t j = 0;
    // emit turns false after an inserted new byte: i has not moved, and its marks were already
    // written.
    bool emit = true;
    while (i < n || j < m) {
        if (emit) {
            if (const std::string* found = marksAt(i))
                out += *found;
        }
        // Match or substitution is tried first, then deletion of an old byte, then insertion of a
        // new one. Example: old "dont" with "[G]" before byte 3 and new "don't": at i=3, j=3
        // neither match nor deletion keeps the distance of 1, so the apostrophe is inserted after
        // the mark, giving "don[G]'t".
        if (i < n && j < m && at(i + 1, j + 1) + (oldWord[i] != newWord[j] ? 1u : 0u) == at(i, j)) {
            out += newWord[j];
            ++i;
            ++j;
            emit = true;
        } else if (i < n && at(i, j) == at(i + 1, j) + 1) {
            ++i;
            emit = true;
        } else {
            out += newWord[j];
            ++j;
            emit = false;
        }
    }
    // i only advances by match or deletion, which set emit, so the marks at n are written here
    // exactly when the loop ended with i reaching n and no bytes left to insert.
    if (emit) {
        if (const std::string* found = marksAt(n))
            out += *found;
    }
}

unsigned char AsciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The first two bytes of every key: most words of a text share them with no key, and
// are passed over without building their key.
using KeyPrefixes = std::bitset<65536>;

size_t PrefixIndex(unsigned char first, unsigned char second)
{
    return (static_cast<size_t>(first) << 8) | second;
}

bool MayBeKey(const KeyPrefixes& prefixes, const std::string& word)
{
    unsigned char first = static_cast<unsigned char>(word[0]);
    unsigned char second = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
    if (first >= 0x80 || second >= 0x80)
        return true; // the lower case of other letters is not a byte mapping
    // ASCII bytes are lowered so a capitalised or upper-case word meets its lowercase key's
    // prefix; a one-byte word uses 0 as its second byte, as a one-byte key does.
    return prefixes.test(PrefixIndex(AsciiLower(first), AsciiLower(second)));
}

// The replacement of a word as written, or false when it keeps its spelling.
bool Replacement(const std::string& word, const ClsLyricSpellingEntries& entries, std::string& newWord)
{
    std::string plain = word;
    // Curly apostrophes are looked up as straight ones and restored in the replacement at the end.
    bool curly = plain.find(kRightQuote) != std::string::npos;
    if (curly)
        ReplaceAll(plain, kRightQuote, "'");
    ClsString key = ClsString(plain.c_str()).Lower();
    std::string trailer;
    const ClsString* value = entries.Find(key);
    // A word ending in an apostrophe may match its key without it; the written apostrophe, curly
    // or straight, is then added back as trailer.
    if (!value && key.Length() > 0 && key.Text()[key.Length() - 1] == '\'') {
        ClsString shorter = ClsString(std::string(key.Text(), key.Length() - 1).c_str());
        value = entries.Find(shorter);
        if (value)
            trailer = word.size() >= 3 && word.compare(word.size() - 3, 3, kRightQuote) == 0 ? kRightQuote : "'";
    }
    if (!value)
        return false;

    ClsString written(word.c_str());
    std::string replacement;
    // The written case picks the form: all upper case, which includes a word with no cased
    // letters, takes the value in upper case; a first byte that is not a lower-case ASCII letter
    // with the rest lower takes the value with its ASCII first letter capitalised; all lower takes
    // the value as stored; any other mix keeps the word.
    if (written.Upper().Equals(written)) {
        replacement = value->Upper().Text();
    } else if (!(word[0] >= 'a' && word[0] <= 'z')
        && written.SubstringFrom(1).Lower().Equals(written.SubstringFrom(1))) {
        replacement = value->Text();
        if (!replacement.empty() && replacement[0] >= 'a' && replacement[0] <= 'z')
            replacement[0] = static_cast<char>(replacement[0] - 'a' + 'A');
    } else if (written.Lower().Equals(written)) {
        replacement = value->Text();
    } else {
        return false;
    }
    if (curly)
        ReplaceAll(replacement, "'", kRightQuote);
    newWord = replacement + trailer;
    // An entry that spells the word exactly as written yields false, so the word is copied
    // untouched.
    return newWord != word;
}

} // namespace

ClsString RewriteLyricSpelling(const ClsString& text, const ClsLyricSpellingEntries& entries)
{
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.Text());
    const unsigned char* end = begin + text.Length();
    std::string out;
    out.reserve(text.Length() + 16);
    std::string word;
    std::string newWord;
    std::vector<std::string> marks;
    // The prefix set is rebuilt from the entries on each call.
    KeyPrefixes prefixes;
    entries.ForEach([&](const ClsString& key, const ClsString&) {
        const unsigned char* text = reinterpret_cast<const unsigned char*>(key.Text());
        if (key.Length() > 0)
            prefixes.set(PrefixIndex(text[0], key.Length() > 1 ? text[1] : 0));
    });
    const unsigned char* p = begin;
    while (p < end) {
        // A bracketed part between words is copied whole; an unclosed "[" copies everything left
        // and ends the rewrite.
        if (*p == '[') {
            const void* close = std::memchr(p, ']', static_cast<size_t>(end - p));
            if (!close) {
                out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
                break;
            }
            const unsigned char* after = static_cast<const unsigned char*>(close) + 1;
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(after - p));
            p = after;
            continue;
        }
        bool isWord = false;
        size_t length = CharAt(p, end, isWord);
        if (!isWord) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        // Scan the word with the chord marks inside it.
        const unsigned char* start = p;
        word.clear();
        marks.clear();
        bool hasMarks = false;
        while (p < end) {
            length = CharAt(p, end, isWord);
            // A word runs over word characters and straight and curly apostrophes, so "don’t"
            // stays one word.
            if (isWord || *p == '\'' || IsRightQuote(p, end)) {
                if (!isWord && *p != '\'')
                    length = 3;
                word.append(reinterpret_cast<const char*>(p), length);
                p += length;
                continue;
            }
            // A closed bracket inside or right after a word is recorded at the word's current byte
            // offset and left out of the word; several at one offset are concatenated.
            if (*p == '[') {
                const void* close = std::memchr(p, ']', static_cast<size_t>(end - p));
                if (close) {
                    const unsigned char* after = static_cast<const unsigned char*>(close) + 1;
                    if (marks.size() <= word.size())
                        marks.resize(word.size() + 1);
                    marks[word.size()].append(reinterpret_cast<const char*>(p), static_cast<size_t>(after - p));
                    hasMarks = true;
                    p = after;
                    continue;
                }
            }
            break;
        }
        if (!MayBeKey(prefixes, word) || !Replacement(word, entries, newWord)) {
            // An unchanged word is copied from the source bytes, marks included, exactly as
            // written.
            out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        } else if (!hasMarks) {
            out += newWord;
        } else {
            // Only a changed word that held marks goes through the alignment.
            PutMarksBack(word, newWord, marks, out);
        }
    }
    ClsString result;
    result.AppendBytes(out.data(), out.size());
    return result;
}
