#pragma once
// Reads UTF-8 XML 1.0 text into a ClsXml tree, in one of two modes.
//
// Strict mode (imported Bible files): version "1.0" and UTF-8 only, no document type
// declaration, duplicate attributes and end-tag names checked, references decoded into
// text. Lenient mode (the downloaded backgrounds index): a document type declaration is
// checked and dropped, references stay as nodes, white-space-only text is dropped,
// missing end tags are tolerated and a "script" body is read as raw text.
//
// Both modes stop at 128 open elements, so no input can exhaust the stack of the
// recursive parse or of the tree's destructor. A failure stops the parse at once with
// one line of text naming the line number.

#include "foundation/ClsString.h"

#include <cstdint>

class ClsXml;
template <typename K, typename V> class ClsMap;

class ClsXmlParser {
public:
    static constexpr int32_t kMaxDepth = 128;

    explicit ClsXmlParser(bool strict = false) : m_strict(strict) {}

    void SetStrict(bool strict) { m_strict = strict; }
    bool IsStrict() const { return m_strict; }

    // Empties the document and fills it from the text. On failure the error holds the
    // first failure's text and the document keeps the nodes built so far.
    bool Parse(const ClsString& text, ClsXml& document, ClsString& error);

private:
    bool ParseDocument();
    bool ParseXmlDeclaration();
    bool ParseQuotedDeclValue(const char* production, const char* itemName, bool (*accept)(char, bool), const char** start, uint64_t* length);
    bool ParseMisc();
    bool ParseComment();
    bool ParseProcessingInstruction();
    bool ParseElement();
    bool ParseAttribute(ClsXml* element, uint64_t attributeCount, ClsMap<ClsString, bool>& names);
    bool ParseAttributeValue(ClsXml* attribute, char quote, const char* production);
    bool ParseContent();
    bool ParseCharacterData();
    bool ParseCData();
    bool ParseReference(ClsXml* parent);
    bool ParseEndTag(ClsXml* element);

    bool ParseDocType();
    bool ParseExternalId(const char* production);
    bool ParseSystemLiteral(const char* production);
    bool ParsePubidLiteral(const char* production);
    bool ParseInternalSubset();
    bool ParsePEReference();
    bool ParseElementDecl();
    bool ParseMixed();
    bool ParseChoiceOrSeq();
    bool ParseContentParticle();
    bool ParseAttlistDecl();
    bool ParseAttDef();
    bool ParseNameGroup(const char* production, const char* itemName, bool tokens);
    bool ParseEntityDecl();
    bool ParseEntityValue();
    bool ParseNotationDecl();

    char Peek(uint64_t ahead = 0) const { return m_text[m_position + ahead]; }
    bool StartsWith(const char* literal) const;
    bool AtQuote() const { return Peek() == '"' || Peek() == '\''; }
    // Skips white space, counting line feeds; true when any was skipped.
    bool SkipWhiteSpace();
    // Reads a name at the position; its length, 0 when none starts here.
    uint64_t ReadName();
    bool Enter();
    void Leave() { --m_depth; }

    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool FailExpected(const char* production, const char* itemName);
    bool FailExpectedLiteral(const char* production, const char* literal);
    bool FailNamed(const char* what, const char* detail);

    bool m_strict = false;
    int32_t m_depth = 0;
    const char* m_text = "";
    uint64_t m_position = 0;
    uint64_t m_length = 0;
    ClsXml* m_current = nullptr;
    bool m_failed = false;
    char m_error[1024] = {};
    uint32_t m_line = 1;
};
