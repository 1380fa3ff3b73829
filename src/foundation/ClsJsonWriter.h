#pragma once
// Writes a ClsJson as compact JSON text, the form the server and the local-network
// peers exchange: no whitespace, members in member order, keys and strings escaped,
// integers "%lld", reals "%.17g" (which reads back to the same double) with ".0" added
// when the text would otherwise read as an integer. Reals that are not finite have no
// JSON form and are written as null.

#include "foundation/ClsJson.h"
#include "foundation/ClsString.h"

#include <cstddef>

class ClsJsonWriter {
public:
    ClsJsonWriter() = default;
    ~ClsJsonWriter();
    ClsJsonWriter(const ClsJsonWriter&) = delete;
    ClsJsonWriter& operator=(const ClsJsonWriter&) = delete;

    // Writes the value as the new content of text.
    bool Write(const ClsJson& value, ClsString& text);

private:
    void WriteValue(const ClsJson& value);
    // Makes room for count more bytes and a NUL; the buffer grows by powers of two.
    char* Room(size_t count);
    void Put(const char* bytes, size_t count);

    // The text being written, handed to the caller's string when it is complete.
    char* m_buffer = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
