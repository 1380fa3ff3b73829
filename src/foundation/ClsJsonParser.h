#pragma once
// Reads UTF-8 JSON text into a ClsJson. Standard JSON with a few leniencies that stored
// data and peers rely on: a comma before the closing brace of an object, keys in
// apostrophes, raw control characters inside strings, and a leading byte-order mark.
// A failure leaves the out value as it was and gives one error text naming the line.
// Every entry point bounds the nesting depth, so no text can exhaust the stack.
//
// One parser reads one text at a time on one thread; it may be reused for the next.

#include "foundation/ClsJson.h"
#include "foundation/ClsString.h"

#include <cstdint>
#include <functional>
#include <vector>

// Nesting depth every parse allows at most; ParseLimited can only lower it.
inline constexpr uint64_t kJsonNestingLimit = 512;
// The limit the local-network session applies to an assembled snapshot.
inline constexpr uint64_t kJsonLanNestingLimit = 64;

class ClsJsonParser {
public:
    ClsJsonParser() = default;

    // The whole text must be exactly one value (whitespace around it allowed).
    bool Parse(const ClsString& text, ClsJson& value, ClsString& error);
    // One value from the start of the text; whatever follows it is not looked at. An
    // empty text gives a null.
    bool ParseFrom(const ClsString& text, ClsJson& value, ClsString& error);
    // A structural pre-scan that refuses apostrophes outside strings, unbalanced
    // brackets and nesting deeper than limit, then Parse with that limit.
    bool ParseLimited(const ClsString& text, ClsJson& value, ClsString& error, uint64_t limit);
    // Reads a text as Parse does, but when it is an array each element goes to
    // each(element) as soon as it is read, and the array is never held whole (a reply of
    // many megabytes is read one element at a time); a text that is not an array is
    // handed over as the one element. False for a text Parse refuses (error set; the
    // elements before the fault have been handed over) or when each refuses one (error
    // empty).
    bool ParseEach(const ClsString& text, const std::function<bool(ClsJson&)>& each, ClsString& error);

private:
    void Begin(const ClsString& text, uint64_t limit);
    bool ParseWhole(const ClsString& text, ClsJson& value, ClsString& error, uint64_t limit);
    bool Finish(ClsJson& work, ClsJson& value, ClsString& error);
    void Fail();
    void FailNesting();
    // Most text between tokens has no whitespace: that case costs one test.
    void SkipWhitespace()
    {
        if (m_position < m_length && static_cast<unsigned char>(m_text[m_position]) > ' ')
            return;
        SkipWhitespaceRun();
    }
    void SkipWhitespaceRun();
    void ReadValue(ClsJson& target);
    void ReadObject(ClsJson& target);
    void ReadArray(ClsJson& target);
    // The elements of an array whose "[" and first white space have been read, each
    // handed to take(ClsJson&) -> bool, up to and with the closing "]". False on a
    // fault (m_failed) or when take refuses one.
    template <typename F>
    bool ReadElements(F&& take);
    void ReadNumber(ClsJson& target);
    // Reads a string closed by mark (a quotation mark or, for keys, an apostrophe)
    // whose opening mark is at the position.
    bool ReadString(char mark, ClsString& out);
    bool Enter();

    const char* m_text = nullptr;
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    bool m_failed = false;
    char m_error[1024] = {};
    int32_t m_line = 0;
    uint64_t m_depth = 0;
    uint64_t m_limit = kJsonNestingLimit;
    // Elements of the arrays being read, innermost last; each array takes its own
    // when it ends, so its buffer is allocated once.
    std::vector<ClsJson> m_elements;
    // Members of the objects being read, one stack per nesting depth (only one object
    // is open at each depth, and a value nested in it uses the stacks below, so members
    // are read in place). An object is built when its closing brace is read, with all
    // its nodes in one block.
    std::vector<std::vector<ClsJsonMember>> m_memberLevels;
};
