#pragma once
// Formatted text as an ordered list of runs, each a piece of text with one format. A
// slide keeps its words both as plain text and as these runs; the runs are stored and
// exchanged as a JSON array. Only what slides need is here: reading and writing the
// array, re-fitting the runs to edited plain text, comparing and copying.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

struct ClsTextFormat {
    int32_t bold = -1; // -1: inherit
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int32_t script = 0;
    int32_t colour = -1; // -1: the default colour
    double size = 100;   // percent

    bool Equals(const ClsTextFormat& other) const;
};

struct ClsTextRun {
    ClsString text;
    ClsTextFormat format;
};

class ClsStyledText {
public:
    const ClsList<ClsTextRun>& Runs() const { return m_runs; }
    bool HasRuns() const { return !m_runs.IsEmpty(); }

    // The runs' texts joined.
    ClsString PlainText() const;
    // Appends a run, joined to the last run when it has the same format; an empty
    // text adds nothing.
    void AppendRun(const ClsString& text, const ClsTextFormat& format);
    void Clear() { m_runs.Clear(); }

    // The JSON array of runs: "text", "size", "bold", "italic", "underline", "strike",
    // "script", "colour".
    void ToJson(ClsJson& array) const;
    // Rebuilds the runs from an array, joining neighbours of equal format. When the runs
    // do not spell text, one run of the default format holding text replaces them.
    void FromJson(const ClsJson& array, const ClsString& text);
    // Fits the runs to a new plain text: the formats of the unchanged beginning and end
    // (compared by code point) stay; the changed middle takes the format of the
    // character before it (of the first character when it starts the text).
    void ReplaceText(const ClsString& text);

    // Whether two styled texts have the same JSON form.
    static bool Compare(const ClsStyledText& a, const ClsStyledText& b);
    void Assign(const ClsStyledText& other) { CopyRuns(other); }
    void CopyRuns(const ClsStyledText& other);

    // Appends to out, with AppendRun, the pieces of the runs that lie within the bytes
    // [from, to) of the plain text.
    void AppendRange(ClsStyledText& out, size_t from, size_t to) const;

private:
    // The format of the character at a byte offset of the plain text (of the last
    // character past the end; the default format without runs).
    ClsTextFormat FormatAt(size_t offset) const;

    ClsList<ClsTextRun> m_runs;
};
