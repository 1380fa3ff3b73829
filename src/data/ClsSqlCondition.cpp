/*
 * Builds a WHERE condition as text with "?" placeholders plus an ordered list of typed values, one
 * for each placeholder. Each And method adds its text through AndText, which joins pieces with "
 * AND ", and adds its values in the same step, so the values stay in the order of the "?" marks.
 * And merges another condition's text and values the same way, and Bind walks the values onto a
 * prepared ClsRecordset by position.
 */
#include "data/ClsSqlCondition.h"

#include "data/ClsRecordset.h"
#include "foundation/ClsDateTime.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Nineteen digits is the longest run accepted; some 19-digit texts still exceed the signed 64-bit
// maximum, and AndDigits binds those as a real.
constexpr size_t kMaxDigits = 19;

bool IsDigitText(const ClsString& value)
{
    const size_t length = value.Length();
    // The empty text and any text longer than kMaxDigits are refused before a character is looked
    // at.
    if (length == 0 || length > kMaxDigits)
        return false;
    for (const char* c = value.Text(); *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

} // namespace

ClsSqlCondition ClsSqlCondition::IdIn(const ClsList<int64_t>& ids, const char* column)
{
    ClsSqlCondition condition;
    // The ids are formatted into the text, so the condition carries no values; with no ids the
    // text is "column IN ()".
    condition.m_text.AppendText(column);
    condition.m_text.AppendText(" IN (");
    bool first = true;
    for (int64_t id : ids) {
        if (!first)
            condition.m_text.AppendText(",");
        first = false;
        condition.m_text.Append(ClsString::FromInt64(id));
    }
    condition.m_text.AppendText(")");
    return condition;
}

void ClsSqlCondition::And(const ClsSqlCondition& other, bool grouped)
{
    if (other.m_text.HasText()) {
        ClsString text;
        if (grouped) {
            text = "(";
            text.Append(other.m_text);
            text.AppendText(")");
        } else {
            text = other.m_text;
        }
        AndText(text);
    }
    // Values are appended even when the other condition has no text, and after this condition's
    // own, matching the order in which its "?" marks now follow.
    for (const Value& value : other.m_values)
        m_values.Append(value);
}

void ClsSqlCondition::Enclose(const char* before, const char* after)
{
    // Only the text changes; any "?" in before or after would have no value to match.
    ClsString text = before;
    text.Append(m_text);
    text.AppendText(after);
    m_text = text;
}

void ClsSqlCondition::AndText(const ClsString& text)
{
    // The first piece is stored without a leading " AND ".
    if (m_text.HasText())
        m_text.AppendText(" AND ");
    m_text.Append(text);
}

void ClsSqlCondition::AddId(int64_t id)
{
    Value v;
    v.kind = Value::Kind::Id;
    v.integer = id;
    m_values.Append(std::move(v));
}

void ClsSqlCondition::AddInt(int32_t value)
{
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = value;
    m_values.Append(std::move(v));
}

void ClsSqlCondition::AddDouble(double value)
{
    Value v;
    v.kind = Value::Kind::Real;
    v.real = value;
    m_values.Append(std::move(v));
}

void ClsSqlCondition::AddText(const ClsString& value)
{
    Value v;
    v.kind = Value::Kind::Text;
    v.text = value;
    m_values.Append(std::move(v));
}

void ClsSqlCondition::AddNull()
{
    // A default Value has kind Null, so it binds SQL NULL.
    m_values.Append(Value{});
}

bool ClsSqlCondition::AndDigits(const char* column, const char* op, const ClsString& value)
{
    if (!IsDigitText(value))
        return false;
    ClsString text;
    text.Format("%s %s ?", column, op);
    AndText(text);
    // strtoll sets errno only on failure, so it is cleared first; a leftover ERANGE would
    // otherwise send a number in range to the real branch.
    errno = 0;
    char* end = nullptr;
    long long number = strtoll(value.Text(), &end, 10);
    // Example: "9999999999999999999" has 19 digits but exceeds 9223372036854775807, so strtoll
    // reports ERANGE and the value is bound as the double that strtod reads.
    if (errno == ERANGE)
        AddDouble(strtod(value.Text(), nullptr));
    else
        AddId(number); // never negative, so never taken for a temporary id
    return true;
}

bool ClsSqlCondition::AndDateTimeText(const char* column, const char* op, const ClsString& value)
{
    ClsDateTime parsed = ClsDateTime::Parse(value);
    // The parsed value must format back to exactly the given text, so only the stored form passes;
    // any other spelling Parse accepts is refused and nothing is added.
    if (parsed.IsNull() || parsed.ToText().Differs(value))
        return false;
    ClsString text;
    text.Format("%s %s ?", column, op);
    AndText(text);
    AddText(value);
    return true;
}

void ClsSqlCondition::AndEqualText(const char* column, const ClsString& value)
{
    ClsString text;
    text.Format("%s = ?", column);
    AndText(text);
    AddText(value);
}

void ClsSqlCondition::AndPrefix(const char* column, const ClsString& value)
{
    ClsString text;
    text.Format("%s LIKE ? ESCAPE '\\'", column);
    AndText(text);
    ClsString pattern;
    // Example: "50%_" becomes "50\%\_%": each special character gets a backslash, then the final
    // "%" matches any rest.
    for (const char* c = value.Text(); *c; ++c) {
        if (*c == '%' || *c == '_' || *c == '\\')
            pattern.AppendText("\\");
        pattern.AppendBytes(c, 1);
    }
    pattern.AppendText("%");
    AddText(pattern);
}

bool ClsSqlCondition::Bind(ClsRecordset& statement, int first) const
{
    int index = first;
    for (const Value& value : m_values) {
        bool ok = false;
        switch (value.kind) {
        case Value::Kind::Id:
            ok = statement.BindId(index, value.integer);
            break;
        case Value::Kind::Integer:
            // The cast loses nothing, since Integer values come only from AddInt's int32_t.
            ok = statement.BindInt(index, static_cast<int32_t>(value.integer));
            break;
        case Value::Kind::Real:
            ok = statement.BindDouble(index, value.real);
            break;
        case Value::Kind::Text:
            ok = statement.BindText(index, value.text);
            break;
        case Value::Kind::Null:
            ok = statement.BindNull(index);
            break;
        }
        // Parameters bound before a failure stay bound; the caller sees only false.
        if (!ok)
            return false;
        ++index;
    }
    return true;
}
