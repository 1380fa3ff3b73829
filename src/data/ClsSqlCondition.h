#pragma once
// The WHERE part of a data-object load: condition text written by the program, with "?"
// where outside values go, and those values in order. Values from requests, servers or
// users enter a statement only through here, as bound parameters, never as SQL text;
// ids and numbers the program holds itself may be formatted into the text.
//
// A plain text converts implicitly, so callers that have no outside values write
// set.Load("id = 5") or list.Load("", "sequence").

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsRecordset;

class ClsSqlCondition {
public:
    ClsSqlCondition() = default;
    ClsSqlCondition(const ClsString& text) : m_text(text) {}
    ClsSqlCondition(const char* text) : m_text(text) {}

    // "column IN (1,2,3)" over the ids, each "%lld", joined by ",".
    static ClsSqlCondition IdIn(const ClsList<int64_t>& ids, const char* column = "id");

    const ClsString& Text() const { return m_text; }
    bool IsEmpty() const { return m_text.IsEmpty(); }
    uint64_t ValueCount() const { return m_values.Count(); }

    // Appends another condition and its values, joined by " AND " when both have text.
    // With grouped set the other's text is wrapped in parentheses, so that an "OR" in
    // it cannot widen this condition.
    void And(const ClsSqlCondition& other, bool grouped = false);
    // Puts text before and after the condition's text, its values unchanged: the form of
    // a condition that goes inside a subquery.
    void Enclose(const char* before, const char* after);

    // The value of the next "?" of the text.
    // A 64-bit id or number; a negative one is a temporary id and binds the id its
    // object received at insert (ClsRecordset::BindId).
    void AddId(int64_t id);
    void AddInt(int32_t value);
    void AddDouble(double value);
    void AddText(const ClsString& value);
    void AddNull();

    // Conditions on one column with one outside value each. Each returns false and adds
    // nothing when the value has not the form it needs.
    // column op value, for 1 to 19 ASCII digits (no sign, no spaces); the value is bound
    // as the number SQLite would read from the same digits (a real above the 64-bit range).
    bool AndDigits(const char* column, const char* op, const ClsString& value);
    // column op value for a date-time text in the exact stored form
    // "YYYY-MM-DD hh:mm:ss" (read back by ClsDateTime to the same text); bound as text.
    bool AndDateTimeText(const char* column, const char* op, const ClsString& value);
    // "column = ?" with the text bound as it is.
    void AndEqualText(const char* column, const ClsString& value);
    // "column LIKE ? ESCAPE '\'" matching texts that begin with the value; the value's
    // own "%", "_" and "\" match only themselves.
    void AndPrefix(const char* column, const ClsString& value);

    // Binds every value from 0-based index first on; false at the first failed bind.
    bool Bind(ClsRecordset& statement, int first = 0) const;

private:
    struct Value {
        enum class Kind { Id, Integer, Real, Text, Null } kind = Kind::Null;
        int64_t integer = 0;
        double real = 0;
        ClsString text;
    };

    void AndText(const ClsString& text);

    ClsString m_text;
    ClsList<Value> m_values;
};
