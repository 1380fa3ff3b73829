// libFuzzer target for the JSON reader (built with clang by fuzz/CMakeLists.txt; the unit
// tests replay its corpus through the same function). Whatever the bytes, reading must
// not crash, and every value read must write out and read back equal.
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsJsonWriter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ClsString text = ClsString::FromBytes(reinterpret_cast<const char*>(data), size);
    ClsJsonParser parser;
    ClsString error;

    ClsJson whole;
    bool wholeRead = parser.Parse(text, whole, error);
    if (wholeRead != error.IsEmpty())
        abort();
    ClsJson prefix;
    bool prefixRead = parser.ParseFrom(text, prefix, error);
    // A text that is exactly one value is also one value at the start of the text.
    if (wholeRead && (!prefixRead || !prefix.Equals(whole)))
        abort();
    ClsJson limited;
    if (parser.ParseLimited(text, limited, error, kJsonLanNestingLimit) && (!wholeRead || !limited.Equals(whole)))
        abort();
    if (!prefixRead)
        return 0;

    ClsJsonWriter writer;
    ClsString written;
    writer.Write(prefix, written);
    ClsJson back;
    if (!parser.Parse(written, back, error) || !back.Equals(prefix))
        abort();

    ClsJson copy(prefix);
    if (!copy.Equals(prefix))
        abort();
    // The stored text form of a container is JSON too.
    if (prefix.IsObject() || prefix.IsArray()) {
        ClsJson stored;
        if (!parser.Parse(prefix.ToText(), stored, error))
            abort();
    }
    return 0;
}
