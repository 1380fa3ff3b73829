#include "foundation/ClsJsonWriter.h"

#include "foundation/CLocaleNumber.h"

#include <cmath>
#include <cstring>

bool ClsJsonWriter::Write(const ClsJson& value, ClsString& text)
{
    m_output.Clear();
    WriteValue(value);
    text = m_output;
    return true;
}

void ClsJsonWriter::WriteValue(const ClsJson& value)
{
    switch (value.Kind()) {
    case JsonKind::String: {
        const ClsString& text = value.StringValue();
        m_output.AppendBytes("\"", 1);
        AppendEscapedJson(m_output, text.Text(), text.Length());
        m_output.AppendBytes("\"", 1);
        break;
    }
    case JsonKind::Integer: {
        char text[kInt64TextSize];
        m_output.AppendBytes(text, FormatInt64C(text, value.IntegerValue()));
        break;
    }
    case JsonKind::Real: {
        double real = value.RealValue();
        if (!std::isfinite(real)) {
            m_output.AppendBytes("null", 4);
            break;
        }
        char text[50];
        size_t length = FormatRealC(text, sizeof text - 2, real, 'g', 17);
        if (!memchr(text, '.', length) && !memchr(text, 'e', length) && !memchr(text, 'E', length)) {
            memcpy(text + length, ".0", 3);
            length += 2;
        }
        m_output.AppendBytes(text, length);
        break;
    }
    case JsonKind::Object: {
        m_output.AppendBytes("{", 1);
        bool first = true;
        value.ForEachMember([&](const ClsString& key, const ClsJson& member) {
            if (!first)
                m_output.AppendBytes(",", 1);
            first = false;
            m_output.AppendBytes("\"", 1);
            AppendEscapedJson(m_output, key.Text(), key.Length());
            m_output.AppendBytes("\":", 2);
            WriteValue(member);
        });
        m_output.AppendBytes("}", 1);
        break;
    }
    case JsonKind::Array: {
        m_output.AppendBytes("[", 1);
        uint64_t count = value.Size();
        for (uint64_t i = 0; i < count; ++i) {
            if (i > 0)
                m_output.AppendBytes(",", 1);
            WriteValue(value.Element(i));
        }
        m_output.AppendBytes("]", 1);
        break;
    }
    case JsonKind::Bool:
        if (value.BoolValue())
            m_output.AppendBytes("true", 4);
        else
            m_output.AppendBytes("false", 5);
        break;
    case JsonKind::Null:
        m_output.AppendBytes("null", 4);
        break;
    }
}
