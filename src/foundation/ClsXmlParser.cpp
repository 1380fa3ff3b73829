/*
 * Builds a ClsXml tree from XML text by recursive descent, moving a single cursor, m_position,
 * through m_text. Parse resets the shared state and calls ParseDocument, which reads the prolog,
 * one root element and the trailing comments and instructions. ParseElement and ParseContent
 * recurse through child elements, and each production appends nodes under m_current; ParseElement
 * moves m_current down to each new element and back to its parent afterwards. The document type
 * productions mostly just advance the cursor. Every error goes through Fail, which keeps only the
 * first message, and each caller then returns false at once, so the whole descent unwinds.
 */
#include "foundation/ClsXmlParser.h"

#include "foundation/HexDigit.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsXml.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Flag bits for a character class, combined per byte so that one table lookup can test several
// classes at once.
enum : uint8_t {
    kNameStart = 1,
    kNameChar = 2,
    kWhite = 4,
    kTextStop = 8, // ends a run of character data: NUL, '<', '&'
    kPubid = 16,
};

// Built by a constexpr constructor, so the table is filled at compile time. Bytes at or above 0x80
// get no flags, so the bytes of a UTF-8 multi-byte sequence are never name characters and pass
// through as plain text.
struct CharTable {
    uint8_t flags[256] = {};
    constexpr CharTable()
    {
        // Letters may start names, continue names and appear in public identifiers.
        for (int c = 'a'; c <= 'z'; ++c)
            flags[c] |= kNameStart | kNameChar | kPubid;
        for (int c = 'A'; c <= 'Z'; ++c)
            flags[c] |= kNameStart | kNameChar | kPubid;
        for (int c = '0'; c <= '9'; ++c)
            flags[c] |= kNameChar | kPubid;
        // '_' and ':' may start a name, but '.', '-' and digits may only continue one, so ReadName
        // returns 0 on "-a" or "1a".
        flags[static_cast<uint8_t>('_')] |= kNameStart | kNameChar;
        flags[static_cast<uint8_t>(':')] |= kNameStart | kNameChar;
        flags[static_cast<uint8_t>('.')] |= kNameChar;
        flags[static_cast<uint8_t>('-')] |= kNameChar;
        // These are the four XML white space characters.
        for (char c : {' ', '\t', '\r', '\n'})
            flags[static_cast<uint8_t>(c)] |= kWhite;
        // Because NUL is a text stop, every scan that tests kTextStop halts at the text's
        // terminator.
        for (char c : {'\0', '<', '&'})
            flags[static_cast<uint8_t>(c)] |= kTextStop;
        // The public identifier set includes space, CR and LF as well as the punctuation listed.
        for (const char* p = " \r\n-'()+,./:=?;!*#@$_%"; *p; ++p)
            flags[static_cast<uint8_t>(*p)] |= kPubid;
    }
};

constexpr CharTable kChars;

// The cast to uint8_t makes negative char values index 128 to 255 rather than a negative offset.
bool Is(char c, uint8_t flag)
{
    return (kChars.flags[static_cast<uint8_t>(c)] & flag) != 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Implements the XML 1.0 Char production: tab, LF and CR, then U+0020 to U+10FFFF minus the
// surrogates and U+FFFE/U+FFFF. For example, 0x1F is false, 0x20 is true and 0xD800 is false.
bool IsXmlCharacter(uint32_t c)
{
    if (c == 0x9 || c == 0xA || c == 0xD)
        return true;
    if (c < 0x20 || c > 0x10FFFF)
        return false;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Letters, digits, '_', '.', ':' and '-': the name characters.
bool IsVersionChar(char c, bool /*first*/)
{
    // The first-character flag is ignored because a version number may begin with a digit, as in
    // "1.0".
    return Is(c, kNameChar);
}

// An encoding name must begin with a letter, so "UTF-8" passes and "8bit" is refused at its first
// character.
bool IsEncodingChar(char c, bool first)
{
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || IsDigit(c) || c == '.' || c == '_' || c == '-';
}

// Gives the quote character as a string for error messages.
const char* QuoteText(char quote)
{
    return quote == '"' ? "\"" : "'";
}

struct PredefinedEntity {
    const char* name;
    const char* text;
};

// ParseReference compares lengths exactly, so "ampx" matches none of these.
constexpr PredefinedEntity kPredefinedEntities[] = {
    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"apos", "'"}, {"quot", "\""},
};

// Past this many attributes on one element the duplicate check switches to a map.
constexpr uint64_t kLinearAttributeCheck = 16;

} // namespace

// The document node is emptied and retyped first, so nodes from an earlier parse never mix with
// the new ones.
bool ClsXmlParser::Parse(const ClsString& text, ClsXml& document, ClsString& error)
{
    document.DestroyChildren();
    document.kind = ClsXml::kDocument;
    document.value.Clear();

    // All cursor state is reset on each call so one parser can be reused. m_failed must be
    // cleared, or Fail would suppress every message of the new parse.
    m_depth = 0;
    m_text = text.Text();
    m_length = text.Length();
    m_position = 0;
    m_current = &document;
    m_failed = false;
    m_error[0] = '\0';
    m_line = 1;

    bool ok = ParseDocument();
    // Cleared so the parser keeps no pointer into the caller's document after returning.
    m_current = nullptr;
    if (ok) {
        error.Clear();
        return true;
    }
    error.AssignText(m_error);
    return false;
}

bool ClsXmlParser::ParseDocument()
{
    // Lenient mode accepts empty text and leaves just the empty document node.
    if (m_length == 0)
        return m_strict ? Fail("Empty XML document") : true;
    // The declaration is recognized only at the very start; if white space comes first, "<?xml" is
    // later refused as a processing instruction target.
    if (StartsWith("<?xml") && !ParseXmlDeclaration())
        return false;
    if (!ParseMisc())
        return false;
    if (StartsWith("<!DOCTYPE")) {
        if (m_strict)
            return Fail("DTD declarations are unsupported");
        if (!ParseDocType() || !ParseMisc())
            return false;
    }
    // The root must open with '<' and not be an end tag, so text before it, as in "abc<a/>", fails
    // here.
    if (Peek() != '<' || Peek(1) == '/')
        return Fail("Malformed XML document");
    // Anything left after the root and its trailing misc fails below; for example, in "<a/><b/>"
    // ParseMisc stops at "<b/>".
    if (!ParseElement() || !ParseMisc())
        return false;
    // A NUL inside the text ends the parse early and is reported here.
    if (m_position < m_length)
        return FailNamed("Unexpected character(s) at end-of-file", m_text + m_position);
    return true;
}

bool ClsXmlParser::ParseXmlDeclaration()
{
    // Skips the five characters of "<?xml".
    m_position += 5;
    SkipWhiteSpace();
    if (!StartsWith("version"))
        return FailExpected("XmlDecl", "VersionInfo");
    // Skips the seven characters of "version".
    m_position += 7;
    const char* version = nullptr;
    uint64_t versionLength = 0;
    if (!ParseQuotedDeclValue("VersionInfo", "VersionNum", IsVersionChar, &version, &versionLength))
        return false;
    // The comparison is exact, so "1.1" or "1.00" is refused in strict mode.
    if (m_strict && (versionLength != 3 || memcmp(version, "1.0", 3) != 0))
        return Fail("Only XML 1.0 is supported");

    SkipWhiteSpace();
    if (StartsWith("encoding")) {
        m_position += 8;
        const char* encoding = nullptr;
        uint64_t encodingLength = 0;
        if (!ParseQuotedDeclValue("EncodingDecl", "EncName", IsEncodingChar, &encoding, &encodingLength))
            return false;
        // The comparison ignores case, so "UTF-8" passes but "utf8" fails because its length is 4.
        if (m_strict && (encodingLength != 5 || strncasecmp(encoding, "utf-8", 5) != 0))
            return Fail("Only UTF-8 XML is supported");
        SkipWhiteSpace();
    }
    // The standalone declaration is tried only after the optional encoding, so the two are
    // accepted only in that order.
    if (StartsWith("standalone")) {
        m_position += 10;
        if (!ParseQuotedDeclValue("SDDecl", "yes or no", nullptr, nullptr, nullptr))
            return false;
        SkipWhiteSpace();
    }
    // Anything else, such as the encoding given after standalone, stops the declaration here.
    if (!StartsWith("?>"))
        return FailExpectedLiteral("XmlDecl", "?>");
    m_position += 2;
    return true;
}

// Eq and a quoted value of the XML declaration, made of the characters accept takes.
// Without accept (the standalone declaration) the value must be "yes" or "no".
bool ClsXmlParser::ParseQuotedDeclValue(const char* production, const char* itemName, bool (*accept)(char, bool),
                                        const char** start, uint64_t* length)
{
    // White space is allowed on both sides of the '='.
    SkipWhiteSpace();
    if (Peek() != '=')
        return FailExpected(production, "Equals");
    ++m_position;
    SkipWhiteSpace();
    if (!AtQuote())
        return FailExpected(production, "\" or '");
    char quote = Peek();
    ++m_position;
    // begin marks the value's first character; accept is told it is looking at the first character
    // only while m_position still equals begin.
    uint64_t begin = m_position;
    if (!accept) {
        // Only the exact words are taken, so "yess" gets past this and then fails at the
        // closing-quote check.
        if (StartsWith("yes"))
            m_position += 3;
        else if (StartsWith("no"))
            m_position += 2;
        else
            return FailExpected(production, itemName);
    } else {
        // Neither predicate accepts a quote or NUL, so the loop ends at the closing quote or at
        // the end of the text.
        while (accept(Peek(), m_position == begin))
            ++m_position;
        if (m_position == begin)
            return FailExpected(production, itemName);
        *start = m_text + begin;
        *length = m_position - begin;
    }
    // A value with a stray character, such as "1 0", stops at the space and fails here.
    if (Peek() != quote)
        return FailExpectedLiteral(production, QuoteText(quote));
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseMisc()
{
    // Accepts white space, comments and processing instructions in any order and number. On
    // anything else it returns true without consuming it, leaving the decision to the caller.
    for (;;) {
        SkipWhiteSpace();
        if (StartsWith("<!--")) {
            if (!ParseComment())
                return false;
        } else if (StartsWith("<?")) {
            if (!ParseProcessingInstruction())
                return false;
        } else {
            return true;
        }
    }
}

bool ClsXmlParser::ParseComment()
{
    // Skips "<!--". strstr finds the first "--", which must be followed directly by '>', so "<!--
    // a -- b -->" fails.
    m_position += 4;
    const char* start = m_text + m_position;
    const char* end = strstr(start, "--");
    if (!end)
        return FailNamed("Could not find", "--");
    // The node is appended before the '>' check, so a failed comment still leaves its node in the
    // document.
    m_current->AppendChild(ClsXml::kComment, start, static_cast<size_t>(end - start));
    // The extra 2 steps over the "--".
    m_position += static_cast<uint64_t>(end - start) + 2;
    if (Peek() != '>')
        return FailExpectedLiteral("Comment", ">");
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseProcessingInstruction()
{
    m_position += 2;
    const char* target = m_text + m_position;
    uint64_t targetLength = ReadName();
    if (targetLength == 0)
        return FailExpected("ProcessingInstruction", "PITarget");
    // Any target beginning with lowercase "xml" is refused, including "xml-stylesheet" and a
    // declaration that appears after the start.
    if (targetLength >= 3 && memcmp(target, "xml", 3) == 0) {
        ClsString name = ClsString::FromBytes(target, targetLength);
        return FailNamed("Cannot have processing instructions starting with 'xml'", name.Text());
    }
    // The node's value is the target. Data, if any, becomes a text child, so "<?pi?>" has no
    // children.
    ClsXml* instruction = m_current->AppendChild(ClsXml::kProcessingInstruction, target, targetLength);
    if (StartsWith("?>")) {
        m_position += 2;
        return true;
    }
    // The target must be followed by white space or "?>"; anything else is refused.
    if (!Is(Peek(), kWhite))
        return FailExpectedLiteral("ProcessingInstruction", "?>");
    // Only the white space right after the target is skipped; the data runs verbatim up to the
    // first "?>".
    while (Is(Peek(), kWhite))
        ++m_position;
    const char* data = m_text + m_position;
    const char* end = strstr(data, "?>");
    if (!end)
        return FailNamed("Could not find", "?>");
    instruction->AppendChild(ClsXml::kText, data, static_cast<size_t>(end - data));
    m_position += static_cast<uint64_t>(end - data) + 2;
    return true;
}

bool ClsXmlParser::ParseElement()
{
    ++m_position; // '<'
    const char* name = m_text + m_position;
    uint64_t nameLength = ReadName();
    if (nameLength == 0)
        return FailExpected("StartTag", "Name");
    // The element is appended and made current before its attributes are read, so attribute nodes
    // become its first children, ahead of any content.
    ClsXml* element = m_current->AppendChild(ClsXml::kElement, name, nameLength);
    m_current = element;

    uint64_t attributeCount = 0;
    // Filled lazily by ParseAttribute once an element has enough attributes.
    ClsMap<ClsString, bool> attributeNames; // used only for elements with many attributes
    // Each attribute must be preceded by white space. In "<a b='1'c='2'>" the loop ends at 'c',
    // and the '>' check below fails.
    while (SkipWhiteSpace() && Is(Peek(), kNameStart)) {
        if (!ParseAttribute(element, attributeCount++, attributeNames))
            return false;
    }
    // An empty-element tag never calls Enter, so it does not count toward the depth limit.
    if (StartsWith("/>")) {
        m_position += 2;
        m_current = element->parent;
        return true;
    }
    if (Peek() != '>')
        return FailExpected("StartTag", "> or />");
    ++m_position;
    // Only elements with content count toward kMaxDepth; the matching Leave below runs after their
    // end tag.
    if (!Enter())
        return false;

    // In lenient mode a "script" body, matched in any case, is taken raw up to the literal
    // "</SCRIPT>". That search is case-sensitive, and 9 is the length of "</SCRIPT>".
    if (!m_strict && nameLength == 6 && strncasecmp(name, "script", 6) == 0) {
        const char* body = m_text + m_position;
        const char* end = strstr(body, "</SCRIPT>");
        if (!end)
            return FailNamed("Could not find", "</SCRIPT>");
        element->AppendChild(ClsXml::kText, body, static_cast<size_t>(end - body));
        m_position += static_cast<uint64_t>(end - body) + 9;
    } else if (!ParseContent() || !ParseEndTag(element)) {
        return false;
    }
    // Restoring m_current to the parent makes the following siblings append to the right node.
    Leave();
    m_current = element->parent;
    return true;
}

// ParseElement's loop has already checked for a name start, so nameLength is never 0 here.
// attributeCount is the number of earlier attributes on this element.
bool ClsXmlParser::ParseAttribute(ClsXml* element, uint64_t attributeCount, ClsMap<ClsString, bool>& names)
{
    const char* name = m_text + m_position;
    uint64_t nameLength = ReadName();
    // Duplicates are checked only in strict mode, and only from the second attribute on.
    if (m_strict && attributeCount > 0) {
        bool duplicate = false;
        // For the 2nd to 17th attributes, scan the element's children; they are all attributes at
        // this point because content has not started. The 5th attribute, for example, is compared
        // with 4 nodes.
        if (attributeCount <= kLinearAttributeCheck) {
            for (ClsXml* earlier = element->firstChild; earlier && !duplicate; earlier = earlier->nextSibling)
                duplicate = earlier->value.Length() == nameLength && memcmp(earlier->value.Text(), name, nameLength) == 0;
        } else {
            // The 18th attribute (attributeCount 17) finds the map empty and loads all 17 earlier
            // names once. Each later attribute then adds its own name, so the map stays complete.
            if (names.IsEmpty()) {
                for (ClsXml* earlier = element->firstChild; earlier; earlier = earlier->nextSibling)
                    names.Set(earlier->value, true);
            }
            ClsString attributeName = ClsString::FromBytes(name, nameLength);
            duplicate = names.Contains(attributeName);
            names.Set(attributeName, true);
        }
        if (duplicate)
            return Fail("Duplicate XML attribute");
    }
    // White space is allowed around the '='.
    SkipWhiteSpace();
    if (Peek() != '=')
        return FailExpected("Attribute", "equals");
    ++m_position;
    SkipWhiteSpace();
    if (!AtQuote())
        return FailExpected("Attribute", "Value");
    char quote = Peek();
    ++m_position;
    // The attribute node is created only after the name, '=' and opening quote have been read.
    ClsXml* attribute = element->AppendChild(ClsXml::kAttribute, name, nameLength);
    return ParseAttributeValue(attribute, quote, "AttValue");
}

// Splits the value into children: text runs and references. In strict mode, a="x&amp;y" gives
// three text nodes "x", "&" and "y"; a '<' or NUL before the closing quote fails.
bool ClsXmlParser::ParseAttributeValue(ClsXml* attribute, char quote, const char* production)
{
    for (;;) {
        uint64_t start = m_position;
        char c;
        while ((c = Peek()) != quote && !Is(c, kTextStop))
            ++m_position;
        // Empty runs add no node, so a="" leaves the attribute with no children.
        if (m_position > start)
            attribute->AppendChild(ClsXml::kText, m_text + start, m_position - start);
        if (c == quote) {
            ++m_position;
            return true;
        }
        if (c != '&')
            return FailExpectedLiteral(production, QuoteText(quote));
        if (!ParseReference(attribute))
            return false;
    }
}

// Alternates character data with markup until "</", which is left for ParseEndTag, or until the
// end of the text.
bool ClsXmlParser::ParseContent()
{
    for (;;) {
        if (!ParseCharacterData())
            return false;
        bool ok;
        if (Peek() == '&') {
            ok = ParseReference(m_current);
        } else if (Peek() == '<') {
            if (Peek(1) == '/')
                return true;
            if (StartsWith("<![CDATA["))
                ok = ParseCData();
            else if (Peek(1) == '?')
                ok = ParseProcessingInstruction();
            else if (StartsWith("<!--"))
                ok = ParseComment();
            else
                ok = ParseElement();
        } else {
            // At the end of the text, strict mode then fails in ParseEndTag, while lenient mode
            // closes the open elements without error.
            return true; // end of the text
        }
        if (!ok)
            return false;
    }
}

// Scans with a raw pointer; white stays true while only white space has been seen, and line feeds
// are counted as they pass.
bool ClsXmlParser::ParseCharacterData()
{
    uint64_t start = m_position;
    bool white = true;
    const char* p = m_text + m_position;
    for (;; ++p) {
        char c = *p;
        // One lookup with both masks sends most ordinary characters straight to the non-white
        // path.
        if (Is(c, kTextStop | kWhite)) {
            if (Is(c, kTextStop))
                break;
            if (c == '\n')
                ++m_line;
            continue;
        }
        white = false;
        // Strict mode refuses "]]>" in text and points the cursor at it for the message.
        if (c == ']' && m_strict && p[1] == ']' && p[2] == '>') {
            m_position = static_cast<uint64_t>(p - m_text);
            return Fail("Literal ]]> in XML text");
        }
    }
    m_position = static_cast<uint64_t>(p - m_text);
    // Lenient mode drops runs that are only white space, such as indentation between tags; strict
    // mode keeps them as text nodes.
    if (m_position == start || (white && !m_strict))
        return true;
    m_current->AppendChild(ClsXml::kText, m_text + start, m_position - start);
    return true;
}

bool ClsXmlParser::ParseCData()
{
    // Skips the nine characters of "<![CDATA[". The content is kept verbatim up to the first
    // "]]>", so a section cannot contain that sequence.
    m_position += 9;
    const char* start = m_text + m_position;
    const char* end = strstr(start, "]]>");
    if (!end)
        return FailNamed("Could not find", "]]>");
    m_current->AppendChild(ClsXml::kCData, start, static_cast<size_t>(end - start));
    m_position += static_cast<uint64_t>(end - start) + 3;
    return true;
}

bool ClsXmlParser::ParseReference(ClsXml* parent)
{
    ++m_position; // '&'
    if (Peek() == '#') {
        ++m_position;
        // Only lowercase 'x' starts a hex reference; "&#X41;" then finds no digits and fails.
        bool hex = Peek() == 'x';
        if (hex)
            ++m_position;
        uint64_t start = m_position;
        uint32_t codePoint = 0;
        for (;;) {
            // A digit value of -1 marks the end of the digit run.
            int digit = hex ? HexDigitValue(Peek()) : (IsDigit(Peek()) ? Peek() - '0' : -1);
            if (digit < 0)
                break;
            // Anything past U+10FFFF is invalid; stop growing so long digit runs cannot wrap.
            if (codePoint <= 0x10FFFF)
                codePoint = codePoint * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            ++m_position;
        }
        if (m_position == start)
            return FailExpected("CharRef", hex ? "hexidecimal number" : "Number");
        uint64_t end = m_position;
        if (Peek() != ';')
            return FailExpectedLiteral("CharRef", ";");
        ++m_position;
        // Lenient mode keeps only the digits, without "#" or "x", as a reference node; for
        // example, "&#x41;" gives "41".
        if (!m_strict) {
            parent->AppendChild(ClsXml::kReference, m_text + start, end - start);
            return true;
        }
        // Strict mode refuses code points outside the Char production; for example, "&#0;" fails.
        if (!IsXmlCharacter(codePoint))
            return Fail("Invalid XML character reference");
        ClsString text;
        text.AppendCodePoint(codePoint);
        parent->AppendChild(ClsXml::kText, text);
        return true;
    }

    const char* name = m_text + m_position;
    uint64_t nameLength = ReadName();
    if (nameLength == 0)
        return FailExpected("EntityRef", "Name");
    if (Peek() != ';')
        return FailExpectedLiteral("EntityRef", ";");
    ++m_position;
    if (!m_strict) {
        parent->AppendChild(ClsXml::kReference, name, nameLength);
        return true;
    }
    // Strict mode knows only the five predefined entities, because it refuses any document type
    // declaration that could declare others.
    for (const PredefinedEntity& entity : kPredefinedEntities) {
        if (strlen(entity.name) == nameLength && memcmp(entity.name, name, nameLength) == 0) {
            // Each replacement is one character long, hence the length 1.
            parent->AppendChild(ClsXml::kText, entity.text, 1);
            return true;
        }
    }
    return Fail("Unsupported XML entity");
}

// Checks only that the end tag starts with the element's name, then reads the whole name. In
// lenient mode a mismatch consumes nothing, so in "<a><b></a>" the element b closes implicitly and
// "</a>" then ends a.
bool ClsXmlParser::ParseEndTag(ClsXml* element)
{
    const ClsString& name = element->value;
    size_t nameLength = name.Length();
    if (!StartsWith("</") || strncmp(m_text + m_position + 2, name.Text(), nameLength) != 0) {
        if (m_strict)
            return Fail("Missing or mismatched XML end tag");
        return true;
    }
    m_position += 2;
    uint64_t endLength = ReadName();
    // Strict mode requires equal lengths, so "</ab>" cannot close "<a>"; lenient mode accepts it
    // once the prefix matches.
    if (m_strict && endLength != nameLength)
        return Fail("Mismatched XML end tag");
    SkipWhiteSpace();
    if (Peek() != '>')
        return FailExpectedLiteral("EndTag", ">");
    ++m_position;
    return true;
}

// The document type declaration, read only to check it: nothing of it is kept but the
// comments and processing instructions of its internal subset.
bool ClsXmlParser::ParseDocType()
{
    // Skips the nine characters of "<!DOCTYPE"; white space must follow.
    m_position += 9;
    if (!SkipWhiteSpace())
        return FailExpected("DocType", "whitepace");
    if (ReadName() == 0)
        return FailExpected("DocType", "name");
    SkipWhiteSpace();
    if (StartsWith("SYSTEM") || StartsWith("PUBLIC")) {
        if (!ParseExternalId("ExternalID"))
            return false;
        SkipWhiteSpace();
    }
    // ParseInternalSubset stops at the first character it does not recognize, which must be the
    // closing ']'.
    if (Peek() == '[') {
        ++m_position;
        if (!ParseInternalSubset())
            return false;
        if (Peek() != ']')
            return FailExpectedLiteral("DocType", "]");
        ++m_position;
        SkipWhiteSpace();
    }
    if (Peek() != '>')
        return FailExpectedLiteral("DocType", ">");
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseExternalId(const char* production)
{
    // Both keywords are six characters long. PUBLIC needs a public literal, white space and then a
    // system literal; SYSTEM needs only the system literal.
    bool isPublic = StartsWith("PUBLIC");
    m_position += 6;
    if (!SkipWhiteSpace())
        return FailExpected(production, "whitespace");
    if (isPublic) {
        if (!ParsePubidLiteral(production))
            return false;
        if (!SkipWhiteSpace())
            return FailExpected(production, "whitespace");
    }
    return ParseSystemLiteral(production);
}

// A system literal may hold any characters up to the matching quote, including the other kind of
// quote.
bool ClsXmlParser::ParseSystemLiteral(const char* production)
{
    if (!AtQuote())
        return FailExpected(production, "SystemLiteral");
    char quote = Peek();
    ++m_position;
    const char* end = strchr(m_text + m_position, quote);
    if (!end) {
        // Moving to the end of the text makes the error's "got" part empty.
        m_position += strlen(m_text + m_position);
        return FailExpectedLiteral("SystemLiteral", QuoteText(quote));
    }
    m_position = static_cast<uint64_t>(end - m_text) + 1;
    return true;
}

bool ClsXmlParser::ParsePubidLiteral(const char* production)
{
    if (!AtQuote())
        return FailExpected(production, "PubidLiteral");
    char quote = Peek();
    ++m_position;
    // The apostrophe is itself a public-id character, but the quote test comes first, so it ends a
    // single-quoted literal.
    while (Peek() != quote && Is(Peek(), kPubid))
        ++m_position;
    if (Peek() != quote)
        return FailExpectedLiteral("PubidLiteral", QuoteText(quote));
    ++m_position;
    return true;
}

// Comments and processing instructions found here are appended to m_current, which is still the
// document node.
bool ClsXmlParser::ParseInternalSubset()
{
    for (;;) {
        SkipWhiteSpace();
        bool ok;
        if (Peek() == '%')
            ok = ParsePEReference();
        else if (StartsWith("<!ELEMENT"))
            ok = ParseElementDecl();
        else if (StartsWith("<!ATTLIST"))
            ok = ParseAttlistDecl();
        else if (StartsWith("<!ENTITY"))
            ok = ParseEntityDecl();
        else if (StartsWith("<!NOTATION"))
            ok = ParseNotationDecl();
        else if (StartsWith("<!--"))
            ok = ParseComment();
        else if (StartsWith("<?"))
            ok = ParseProcessingInstruction();
        else
            return true;
        if (!ok)
            return false;
    }
}

// The reference is checked for form only and never expanded.
bool ClsXmlParser::ParsePEReference()
{
    ++m_position; // '%'
    if (ReadName() == 0)
        return FailExpected("PEReference", "Name");
    if (Peek() != ';')
        return FailExpectedLiteral("PEReference", ";");
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseElementDecl()
{
    // Skips the nine characters of "<!ELEMENT".
    m_position += 9;
    if (!SkipWhiteSpace())
        return FailExpected("ElementDecl", "whitespace");
    if (ReadName() == 0)
        return FailExpected("ElementDecl", "Name");
    if (!SkipWhiteSpace())
        return FailExpected("ElementDecl", "whitespace");
    if (StartsWith("EMPTY")) {
        m_position += 5;
    } else if (StartsWith("ANY")) {
        m_position += 3;
    } else if (Peek() == '(') {
        ++m_position;
        SkipWhiteSpace();
        // The '(' is already consumed; both helpers start just after it.
        if (!(StartsWith("#PCDATA") ? ParseMixed() : ParseChoiceOrSeq()))
            return false;
    } else {
        return FailExpected("ChoiceOrSeq", "CP");
    }
    SkipWhiteSpace();
    if (Peek() != '>')
        return FailExpectedLiteral("ElementDecl", ">");
    ++m_position;
    return true;
}

// Mixed content after "(": "#PCDATA", then names each after '|', then ")" or, with
// names, ")*".
bool ClsXmlParser::ParseMixed()
{
    // Skips the seven characters of "#PCDATA". The forms "(#PCDATA)" and "(#PCDATA)*" pass, but
    // "(#PCDATA|a)" without the '*' fails.
    m_position += 7;
    bool names = false;
    for (;;) {
        SkipWhiteSpace();
        if (Peek() != '|')
            break;
        ++m_position;
        SkipWhiteSpace();
        if (ReadName() == 0)
            return FailExpected("Mixed", "Name");
        names = true;
    }
    if (names) {
        if (!StartsWith(")*"))
            return FailExpectedLiteral("Mixed", ")*");
        m_position += 2;
        return true;
    }
    if (Peek() != ')')
        return FailExpectedLiteral("Mixed", ")");
    ++m_position;
    if (Peek() == '*')
        ++m_position;
    return true;
}

// A choice or sequence after its "(": content particles separated by all '|' or all
// ',', then ')' and an optional '?', '*' or '+'. Nested groups count as open levels.
bool ClsXmlParser::ParseChoiceOrSeq()
{
    // Groups share the element depth counter, so nesting of more than 128 groups fails. On failure
    // there is no Leave, but Parse resets m_depth.
    if (!Enter())
        return false;
    if (!ParseContentParticle())
        return false;
    SkipWhiteSpace();
    char separator = 0;
    // The first separator fixes the group's kind. In "(a|b,c)" the loop ends at ',' and the ')'
    // check fails.
    while ((Peek() == '|' || Peek() == ',') && (separator == 0 || Peek() == separator)) {
        separator = Peek();
        ++m_position;
        SkipWhiteSpace();
        if (!ParseContentParticle())
            return false;
        SkipWhiteSpace();
    }
    if (Peek() != ')')
        return FailExpectedLiteral("ChoiceOrSeq", ")");
    ++m_position;
    Leave();
    if (Peek() == '?' || Peek() == '*' || Peek() == '+')
        ++m_position;
    return true;
}

// A particle is either a nested group or a name, followed by an optional '?', '*' or '+'.
bool ClsXmlParser::ParseContentParticle()
{
    if (Peek() == '(') {
        ++m_position;
        SkipWhiteSpace();
        return ParseChoiceOrSeq();
    }
    if (ReadName() == 0)
        return FailExpected("ChoiceOrSeq", "CP");
    if (Peek() == '?' || Peek() == '*' || Peek() == '+')
        ++m_position;
    return true;
}

bool ClsXmlParser::ParseAttlistDecl()
{
    // Skips the nine characters of "<!ATTLIST". Each definition must be preceded by white space,
    // as attributes in a start tag are.
    m_position += 9;
    if (!SkipWhiteSpace())
        return FailExpected("AttlistDecl", "whitespace");
    if (ReadName() == 0)
        return FailExpected("AttlistDecl", "Name");
    while (SkipWhiteSpace() && Is(Peek(), kNameStart)) {
        if (!ParseAttDef())
            return false;
    }
    if (Peek() != '>')
        return FailExpectedLiteral("AttlistDecl", ">");
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseAttDef()
{
    // The caller has already checked for a name start, so the length is not needed.
    ReadName();
    if (!SkipWhiteSpace())
        return FailExpected("AttDef", "whitespace");
    // Longer keywords first: IDREFS before IDREF before ID.
    static const char* const kTypes[] = {"CDATA", "IDREFS", "IDREF", "ID", "ENTITIES", "ENTITY", "NMTOKENS", "NMTOKEN"};
    bool typed = false;
    // The first prefix match wins, and the white space check after it refuses a longer word such
    // as "CDATAX".
    for (const char* type : kTypes) {
        if (StartsWith(type)) {
            m_position += strlen(type);
            typed = true;
            break;
        }
    }
    if (!typed) {
        // A NOTATION type needs white space and then a parenthesized group of names.
        if (StartsWith("NOTATION")) {
            m_position += 8;
            if (!SkipWhiteSpace())
                return FailExpected("NotationType", "whitespace");
            if (Peek() != '(')
                return FailExpected("NotationType", "Name");
            if (!ParseNameGroup("NotationType", "Name", false))
                return false;
        } else if (Peek() == '(') {
            // Enumerated values are name tokens, so "(1|2)" passes even though neither value is a
            // name.
            if (!ParseNameGroup("Enumeration", "Nmtoken", true))
                return false;
        } else {
            return FailExpected("AttDef", "AttType");
        }
    }
    if (!SkipWhiteSpace())
        return FailExpected("AttDef", "whitespace");
    if (StartsWith("#REQUIRED")) {
        m_position += 9;
        return true;
    }
    if (StartsWith("#IMPLIED")) {
        m_position += 8;
        return true;
    }
    // When #FIXED is present, these change only the wording of the error.
    const char* production = "AttDef";
    const char* itemName = "DefaultDecl";
    if (StartsWith("#FIXED")) {
        m_position += 6;
        if (!SkipWhiteSpace())
            return FailExpected("DefaultDecl", "whitespace");
        production = "DefaultDecl";
        itemName = "AttValue";
    }
    if (!AtQuote())
        return FailExpected(production, itemName);
    char quote = Peek();
    ++m_position;
    // The default value is checked with the same rules as an attribute value, but it is built in a
    // local node and never added to the document.
    ClsXml scratch(ClsXml::kAttribute, nullptr, 0);
    return ParseAttributeValue(&scratch, quote, "AttValue");
}

// "(" names or name tokens separated by '|' ")", as in notation types and enumerations.
bool ClsXmlParser::ParseNameGroup(const char* production, const char* itemName, bool tokens)
{
    // The first pass steps over the '(' the caller found, and each later pass steps over a '|'.
    for (;;) {
        ++m_position; // '(' or '|'
        SkipWhiteSpace();
        uint64_t length = 0;
        // A name token may begin with any name character; a name needs a name start.
        if (tokens) {
            while (Is(Peek(), kNameChar)) {
                ++m_position;
                ++length;
            }
        } else {
            length = ReadName();
        }
        if (length == 0)
            return FailExpected(production, itemName);
        SkipWhiteSpace();
        if (Peek() != '|')
            break;
    }
    if (Peek() != ')')
        return FailExpectedLiteral(production, ")");
    ++m_position;
    return true;
}

bool ClsXmlParser::ParseEntityDecl()
{
    // Skips the eight characters of "<!ENTITY". A '%' after white space marks a parameter entity,
    // and white space must follow it.
    m_position += 8;
    if (!SkipWhiteSpace())
        return FailExpected("EntityDecl", "whitespace");
    bool parameter = Peek() == '%';
    if (parameter) {
        ++m_position;
        if (!SkipWhiteSpace())
            return FailExpected("EntityDecl", "whitespace");
    }
    if (ReadName() == 0)
        return FailExpected("EntityDecl", "Name");
    if (!SkipWhiteSpace())
        return FailExpected("EntityDecl", "whitespace");
    if (AtQuote()) {
        if (!ParseEntityValue())
            return false;
    } else if (StartsWith("SYSTEM") || StartsWith("PUBLIC")) {
        if (!ParseExternalId("ExternalID"))
            return false;
        // NDATA is tried only for general entities, so after a parameter entity's external id the
        // word fails the '>' check.
        if (!parameter && SkipWhiteSpace() && StartsWith("NDATA")) {
            m_position += 5;
            if (!SkipWhiteSpace())
                return FailExpected("ExternalID", "whitespace");
            if (ReadName() == 0)
                return FailExpected("ExternalID", "name");
        }
    } else {
        return FailExpected("EntityDecl", "PEDef");
    }
    SkipWhiteSpace();
    if (Peek() != '>')
        return FailExpectedLiteral("EntityDecl", ">");
    ++m_position;
    return true;
}

// This is reached only in lenient mode, so references become nodes on a local scratch node that is
// not kept. Other characters are skipped one at a time.
bool ClsXmlParser::ParseEntityValue()
{
    char quote = Peek();
    ++m_position;
    ClsXml scratch(ClsXml::kAttribute, nullptr, 0);
    for (;;) {
        char c = Peek();
        if (c == quote) {
            ++m_position;
            return true;
        }
        bool ok = true;
        if (c == '%')
            ok = ParsePEReference();
        else if (c == '&')
            ok = ParseReference(&scratch);
        else if (c == '\0')
            return FailExpectedLiteral("EntityDecl", QuoteText(quote));
        else
            ++m_position;
        if (!ok)
            return false;
    }
}

bool ClsXmlParser::ParseNotationDecl()
{
    // Skips the ten characters of "<!NOTATION".
    m_position += 10;
    if (!SkipWhiteSpace())
        return FailExpected("NotationDecl", "whitespace");
    if (ReadName() == 0)
        return FailExpected("NotationDecl", "name");
    if (!SkipWhiteSpace())
        return FailExpected("NotationDecl", "whitespace");
    if (StartsWith("PUBLIC")) {
        // A public id alone, or followed by a system literal as a full external id.
        m_position += 6;
        if (!SkipWhiteSpace())
            return FailExpected("PublicID", "whitespace");
        if (!ParsePubidLiteral("PublicID"))
            return false;
        // The system literal is read only if white space and then a quote follow the public
        // literal.
        if (SkipWhiteSpace() && AtQuote() && !ParseSystemLiteral("ExternalID"))
            return false;
    } else if (StartsWith("SYSTEM")) {
        if (!ParseExternalId("ExternalID"))
            return false;
    } else {
        return FailExpected("NotationDecl", "ExternalID or PublicID");
    }
    SkipWhiteSpace();
    if (Peek() != '>')
        return FailExpectedLiteral("NotationDecl", ">");
    ++m_position;
    return true;
}

// The text's NUL terminator differs from every literal character, so the comparison stops there
// and never reads past the end.
bool ClsXmlParser::StartsWith(const char* literal) const
{
    const char* p = m_text + m_position;
    for (; *literal; ++literal, ++p) {
        if (*p != *literal)
            return false;
    }
    return true;
}

bool ClsXmlParser::SkipWhiteSpace()
{
    uint64_t start = m_position;
    for (char c; Is(c = Peek(), kWhite); ++m_position) {
        if (c == '\n')
            ++m_line;
    }
    return m_position > start;
}

// For example, "a-b.c" gives 5, and "1abc" gives 0 with the cursor unmoved.
uint64_t ClsXmlParser::ReadName()
{
    if (!Is(Peek(), kNameStart))
        return 0;
    uint64_t start = m_position;
    while (Is(Peek(), kNameChar))
        ++m_position;
    return m_position - start;
}

// The pre-increment allows 128 open levels; the 129th fails.
bool ClsXmlParser::Enter()
{
    if (++m_depth > kMaxDepth)
        return Fail("XML nesting exceeds 128 elements");
    return true;
}

// Only the first failure is recorded, so outer callers that fail again cannot overwrite the
// precise inner message. vsnprintf truncates to the buffer size.
bool ClsXmlParser::Fail(const char* format, ...)
{
    if (m_failed)
        return false;
    m_failed = true;
    va_list args;
    va_start(args, format);
    vsnprintf(m_error, sizeof m_error, format, args);
    va_end(args);
    return false;
}

bool ClsXmlParser::FailExpected(const char* production, const char* itemName)
{
    // Shows only the current character; at the end of the text it is empty.
    char got[2] = {Peek(), '\0'};
    return Fail("Error on line %d parsing %s, expected %s got '%.980s'", static_cast<int>(m_line), production, itemName, got);
}

bool ClsXmlParser::FailExpectedLiteral(const char* production, const char* literal)
{
    // Copies as many upcoming characters as the literal has, at most 7, stopping at NUL. For
    // example, expecting "?>" at "x>" shows 'x>'.
    char got[8] = {};
    size_t length = strlen(literal);
    for (size_t i = 0; i < length && i < sizeof got - 1 && Peek(i); ++i)
        got[i] = Peek(i);
    return Fail("Error on line %d parsing %s, expected '%s' got '%.980s'", static_cast<int>(m_line), production, literal, got);
}

// Reports a description and a detail string, such as the unfound delimiter, together with the
// current line.
bool ClsXmlParser::FailNamed(const char* what, const char* detail)
{
    return Fail("Error on line %d, %s '%s'", static_cast<int>(m_line), what, detail);
}
