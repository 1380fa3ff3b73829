/*
 * Builds compact JSON text in one growable malloc buffer by recursing through the value. Room
 * reserves the worst-case size of each piece before it is written. Write then hands the finished
 * buffer to the caller's string.
 */
#include "foundation/ClsJsonWriter.h"

#include "foundation/CLocaleNumber.h"
#include "foundation/JsonBytes.h"
#include "foundation/LogFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

ClsJsonWriter::~ClsJsonWriter()
{
    // After a Write the buffer belongs to the string and this pointer is null, so only a buffer
    // never handed over is freed here.
    free(m_buffer);
}

bool ClsJsonWriter::Write(const ClsJson& value, ClsString& text)
{
    m_size = 0;
    WriteValue(value);
    // Room always keeps one byte past m_size, so the NUL fits without moving m_size.
    Room(0)[0] = '\0';
    // The buffer's capacity is a power of two, as the string's rule wants, so the
    // string takes it as it is, without a copy.
    text.Clear();
    text.Adopt(m_buffer);
    // Each Write therefore starts with no buffer and allocates afresh.
    m_buffer = nullptr;
    m_capacity = 0;
    return true;
}

char* ClsJsonWriter::Room(size_t count)
{
    if (m_size + count + 1 > m_capacity) {
        // Doubling from 256: with 250 bytes used, 20 more plus the NUL need 271, so the capacity
        // becomes 512.
        size_t capacity = m_capacity ? m_capacity : 256;
        while (capacity < m_size + count + 1)
            capacity *= 2;
        char* grown = static_cast<char*>(realloc(m_buffer, capacity));
        if (!grown) {
            LogPrintf("%s() failed\n", "realloc");
            abort();
        }
        m_buffer = grown;
        m_capacity = capacity;
    }
    return m_buffer + m_size;
}

void ClsJsonWriter::Put(const char* bytes, size_t count)
{
    memcpy(Room(count), bytes, count);
    m_size += count;
}

void ClsJsonWriter::WriteValue(const ClsJson& value)
{
    switch (value.Kind()) {
    case JsonKind::String: {
        const ClsString& text = value.StringValue();
        size_t length = text.Length();
        // Room for six output bytes per input byte plus both quotes, so the escaper writes without
        // checking bounds.
        char* out = Room(length * 6 + 2);
        *out++ = '"';
        out = EscapeJsonInto(text.Text(), length, out);
        *out++ = '"';
        // The escaped length is known only from where the escaper stopped.
        m_size = static_cast<size_t>(out - m_buffer);
        break;
    }
    case JsonKind::Integer:
        m_size += FormatInt64C(Room(kInt64TextSize), value.IntegerValue());
        break;
    case JsonKind::Real: {
        double real = value.RealValue();
        if (!std::isfinite(real)) {
            Put("null", 4);
            break;
        }
        char* text = Room(50);
        // Only 48 of the 50 bytes go to the number, leaving room for the ".0" below; 3.0 formats
        // as "3" and becomes "3.0", while "1e+20" is kept as it is.
        size_t length = FormatRealC(text, 48, real, 'g', 17);
        if (!memchr(text, '.', length) && !memchr(text, 'e', length) && !memchr(text, 'E', length)) {
            memcpy(text + length, ".0", 2);
            length += 2;
        }
        m_size += length;
        break;
    }
    case JsonKind::Object: {
        Put("{", 1);
        bool first = true;
        value.ForEachMember([&](const ClsString& key, const ClsJson& member) {
            size_t length = key.Length();
            char* out = Room(length * 6 + 3);
            if (!first)
                *out++ = ',';
            first = false;
            *out++ = '"';
            out = EscapeJsonInto(key.Text(), length, out);
            *out++ = '"';
            *out++ = ':';
            // m_size is stored before recursing, because the member's own Room call may realloc
            // and move m_buffer, leaving out stale.
            m_size = static_cast<size_t>(out - m_buffer);
            WriteValue(member);
        });
        Put("}", 1);
        break;
    }
    case JsonKind::Array: {
        Put("[", 1);
        uint64_t count = value.Size();
        for (uint64_t i = 0; i < count; ++i) {
            if (i > 0)
                Put(",", 1);
            WriteValue(value.Element(i));
        }
        Put("]", 1);
        break;
    }
    case JsonKind::Bool:
        if (value.BoolValue())
            Put("true", 4);
        else
            Put("false", 5);
        break;
    case JsonKind::Null:
        Put("null", 4);
        break;
    }
}
