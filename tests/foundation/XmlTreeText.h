#pragma once
// A compact text form of a ClsXml tree for comparing parse results in tests:
// D document, E element, A attribute, T text, C CDATA, R reference, P processing
// instruction, M comment; each with its value in quotes when it has one and its
// children in brackets.

#include "foundation/ClsXml.h"
#include "foundation/ClsXmlParser.h"

#include <string>

inline std::string XmlTreeText(const ClsXml& node)
{
    static const char kLetters[] = "EATCR?PMD";
    std::string text(1, node.kind < 9 ? kLetters[node.kind] : '?');
    if (node.value.HasText())
        text += "'" + std::string(node.value.Text()) + "'";
    if (node.firstChild) {
        text += "[";
        for (const ClsXml* child = node.firstChild; child; child = child->nextSibling) {
            if (child != node.firstChild)
                text += " ";
            text += XmlTreeText(*child);
        }
        text += "]";
    }
    return text;
}

// The tree's text form after a successful parse, or "!" and the error text.
inline std::string ParseToText(const std::string& input, bool strict)
{
    ClsXmlParser parser(strict);
    ClsXml document;
    ClsString error;
    if (!parser.Parse(ClsString::FromBytes(input.data(), input.size()), document, error))
        return "!" + std::string(error.Text());
    return XmlTreeText(document);
}
