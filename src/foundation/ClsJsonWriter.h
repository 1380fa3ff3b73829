#pragma once
// Writes a ClsJson as compact JSON text, the form the server and the local-network
// peers exchange: no whitespace, members in member order, keys and strings escaped,
// integers "%lld", reals "%.17g" (which reads back to the same double) with ".0" added
// when the text would otherwise read as an integer. Reals that are not finite have no
// JSON form and are written as null.

#include "foundation/ClsJson.h"
#include "foundation/ClsString.h"

class ClsJsonWriter {
public:
    ClsJsonWriter() = default;

    // Empties the output, writes the value and copies the output to text.
    bool Write(const ClsJson& value, ClsString& text);
    // The output of the last Write.
    const ClsString& Output() const { return m_output; }

private:
    void WriteValue(const ClsJson& value);

    ClsString m_output;
};
