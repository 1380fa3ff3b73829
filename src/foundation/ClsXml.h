#pragma once
// One node of an XML tree as ClsXmlParser builds it: the document, its elements with
// their attributes first and then their content, text, CDATA sections, references kept
// as nodes (lenient parsing), processing instructions and comments. Callers walk the
// tree through the public links (first child, next sibling) and destroy it by
// destroying the document node, which owns everything below it.

#include "foundation/ClsString.h"

#include <cstddef>
#include <cstdint>

class ClsXml {
public:
    static constexpr uint32_t kElement = 0;
    static constexpr uint32_t kAttribute = 1;
    static constexpr uint32_t kText = 2;
    static constexpr uint32_t kCData = 3;
    // An entity name (as "amp") or the digits of a character reference; lenient mode only.
    static constexpr uint32_t kReference = 4;
    static constexpr uint32_t kProcessingInstruction = 6;
    static constexpr uint32_t kComment = 7;
    static constexpr uint32_t kDocument = 8;

    ClsXml() = default;
    ClsXml(uint32_t nodeKind, const char* bytes, size_t count);
    ClsXml(const ClsXml&) = delete;
    ClsXml& operator=(const ClsXml&) = delete;
    virtual ~ClsXml();

    // Adds a new last child holding the given bytes as its value and returns it.
    ClsXml* AppendChild(uint32_t nodeKind, const char* bytes, size_t count);
    ClsXml* AppendChild(uint32_t nodeKind, const ClsString& text) { return AppendChild(nodeKind, text.Text(), text.Length()); }
    void DestroyChildren();

    bool IsElement(const char* name) const { return kind == kElement && value.EqualsText(name); }
    uint64_t ChildCount() const;

    uint32_t kind = kDocument;
    // Element, attribute or target name; raw text of text, CDATA and comment nodes.
    ClsString value;
    ClsXml* firstChild = nullptr;
    ClsXml* lastChild = nullptr;
    ClsXml* nextSibling = nullptr;
    ClsXml* previousSibling = nullptr;
    ClsXml* parent = nullptr; // not owning
};
