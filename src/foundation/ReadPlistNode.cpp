/*
 * Reads a property-list tree recursively. ReadPlistNode picks a reader by element name, and the
 * dict and array readers call it again for each member, so nesting depth follows the document.
 * Each reader returns false at the first thing it cannot read, and that false passes straight up
 * to the first caller. A node that is not an element reads as success and leaves the value as it
 * was.
 */
#include "foundation/ReadPlistNode.h"

#include "foundation/ClsPlistValue.h"
#include "foundation/ClsXml.h"
#include "foundation/LogFile.h"

#include <cstdio>

namespace {

// Maps a reference's name to its text; only the five predefined XML entities are known.
struct EntityText {
    const char* name;
    const char* text;
};

constexpr EntityText kEntities[] = {
    {"quot", "\""}, {"amp", "&"}, {"apos", "'"}, {"lt", "<"}, {"gt", ">"},
};

// Joins the element's text and reference children in order, so text "a", reference "amp", text "b"
// gives "a&b".
bool ReadString(const ClsXml& element, ClsPlistValue& value)
{
    ClsString text;
    for (const ClsXml* child = element.firstChild; child; child = child->nextSibling) {
        if (child->kind == ClsXml::kText) {
            text.Append(child->value);
        } else if (child->kind == ClsXml::kReference) {
            const char* replacement = nullptr;
            for (const EntityText& entity : kEntities) {
                if (child->value.EqualsText(entity.name))
                    replacement = entity.text;
            }
            if (replacement)
                text.AppendText(replacement);
            else
                LogPrintf("Unhandled entity reference: %s\n", child->value.Text());
        } else {
            // Any other child, such as a nested element, makes the whole string fail.
            return false;
        }
    }
    value.SetString(text);
    return true;
}

// "integer" and "real": the start of the first child's text, read as one number.
bool ReadNumber(const ClsXml& element, ClsPlistValue& value, bool integer)
{
    // An empty element, as in <integer/>, reads as zero.
    const ClsXml* first = element.firstChild;
    if (!first) {
        if (integer)
            value.SetInt(0);
        else
            value.SetDouble(0.0);
        return true;
    }
    if (first->kind != ClsXml::kText)
        return false;
    if (integer) {
        long number = 0;
        // %ld reads the leading number and ignores what follows, so "42abc" gives 42 while "abc"
        // fails.
        if (sscanf(first->value.Text(), "%ld", &number) != 1)
            return false;
        // A long is 64 bits here; the value keeps its low 32 bits, as ClsPlistValue does.
        value.SetInt(static_cast<int32_t>(number));
    } else {
        double number = 0;
        if (sscanf(first->value.Text(), "%lf", &number) != 1)
            return false;
        value.SetDouble(number);
    }
    return true;
}

bool ReadDictionary(const ClsXml& element, ClsPlistValue& value)
{
    // Children come in pairs: a key element with text, then its value. The loop steps onto the
    // value, so the next turn starts on the next key. A missing value or a key without text fails.
    for (const ClsXml* key = element.firstChild; key; key = key->nextSibling) {
        if (!key->IsElement("key") || !key->firstChild)
            return false;
        const ClsXml* member = key->nextSibling;
        if (!member)
            return false;
        ClsPlistValue memberValue;
        if (!ReadPlistNode(*member, memberValue))
            return false;
        value.SetMember(ClsPlistValue::FromString(key->firstChild->value), memberValue);
        key = member;
    }
    return true;
}

bool ReadArray(const ClsXml& element, ClsPlistValue& value)
{
    for (const ClsXml* child = element.firstChild; child; child = child->nextSibling) {
        ClsPlistValue elementValue;
        if (!ReadPlistNode(*child, elementValue))
            return false;
        value.Append(elementValue);
    }
    return true;
}

} // namespace

bool ReadPlistNode(const ClsXml& node, ClsPlistValue& value)
{
    if (node.kind != ClsXml::kElement)
        return true;
    const ClsString& name = node.value;
    // The root reads only its first element child and ignores the rest; a plist with no element
    // child reads as success with the value untouched.
    if (name.EqualsText("plist")) {
        for (const ClsXml* child = node.firstChild; child; child = child->nextSibling) {
            if (child->kind == ClsXml::kElement)
                return ReadPlistNode(*child, value);
        }
        return true;
    }
    if (name.EqualsText("string"))
        return ReadString(node, value);
    if (name.EqualsText("integer"))
        return ReadNumber(node, value, true);
    if (name.EqualsText("real"))
        return ReadNumber(node, value, false);
    // Both take no content, since the element's name alone gives the value.
    if (name.EqualsText("true") || name.EqualsText("false")) {
        value.SetBool(name.EqualsText("true"));
        return true;
    }
    if (name.EqualsText("dict"))
        return ReadDictionary(node, value);
    if (name.EqualsText("array"))
        return ReadArray(node, value);
    LogPrintf("Unhandled type: %s", name.Text());
    return false;
}
