// libFuzzer target for the XML parser, built once per mode: LUMENARY_FUZZ_XML_STRICT is
// 1 for strict mode and 0 for lenient mode, where successful trees also go through the
// property-list reader as the backgrounds index does. Beyond the sanitizers, each input
// checks that a result and its error agree and that the tree's links hold together.
#include "foundation/ClsPlistValue.h"
#include "foundation/ClsXml.h"
#include "foundation/ClsXmlParser.h"
#include "foundation/ReadPlistNode.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

void CheckTree(const ClsXml& document, bool strict)
{
    struct Pending {
        const ClsXml* node;
        int depth;
    };
    std::vector<Pending> pending{{&document, 0}};
    while (!pending.empty()) {
        Pending item = pending.back();
        pending.pop_back();
        // Elements, attributes and their values nest at most 128 elements deep.
        Check(item.depth <= ClsXmlParser::kMaxDepth + 3);
        const ClsXml* previous = nullptr;
        for (const ClsXml* child = item.node->firstChild; child; child = child->nextSibling) {
            Check(child->parent == item.node);
            Check(child->previousSibling == previous);
            Check(child->kind != ClsXml::kDocument && child->kind != 5);
            Check(!strict || child->kind != ClsXml::kReference);
            previous = child;
            pending.push_back({child, item.depth + 1});
        }
        Check(item.node->lastChild == previous);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool strict = LUMENARY_FUZZ_XML_STRICT != 0;
    ClsXmlParser parser(strict);
    ClsXml document;
    ClsString error;
    ClsString text = ClsString::FromBytes(reinterpret_cast<const char*>(data), size);
    bool ok = parser.Parse(text, document, error);
    Check(ok == error.IsEmpty());
    Check(error.Length() <= 1023);
    Check(document.kind == ClsXml::kDocument);
    CheckTree(document, strict);
    if (!strict && ok && document.firstChild) {
        ClsPlistValue value;
        ReadPlistNode(*document.firstChild, value);
        ClsPlistValue copy(value);
        Check(copy.ToInt() == value.ToInt());
        copy.ToString();
        value.AsArray();
        value.ToDouble();
    }
    return 0;
}
