/*
 * Checks ClsXmlParser case by case: each input goes through ParseToText in strict and in lenient
 * mode and is compared with a compact text of the resulting tree, or with '!' and the error
 * message when parsing fails. In that text, as the cases show, D is the document, E an element, A
 * an attribute, T text, R a reference kept as written, C a CDATA section, M a comment and P a
 * processing instruction, with children in brackets. Strict mode decodes references and refuses
 * duplicates and DTDs, while lenient mode keeps references as R nodes and drops DTD declarations.
 * Later tests drive the parser directly for error handling, limits, line numbers and a large
 * document.
 */
#include "foundation/ClsXmlParser.h"

#include "foundation/ClsXml.h"
#include "foundation/OsisFixture.h"
#include "foundation/XmlTreeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of a case table; RunModeCases checks each row in both modes.
struct ModeCase {
    const char* input;
    const char* strict;  // tree text, or "!" and the error
    const char* lenient; // null: as in strict mode
};

// One test body runs many rows, so SCOPED_TRACE tags any failure with its input.
void RunModeCases(const ModeCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const ModeCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "input: " << c.input);
        EXPECT_EQ(ParseToText(c.input, true), c.strict) << "strict";
        EXPECT_EQ(ParseToText(c.input, false), c.lenient ? c.lenient : c.strict) << "lenient";
    }
}

// Takes N from the fixed array itself, so callers cannot pass a wrong count.
template <size_t N>
void RunModeCases(const ModeCase (&cases)[N])
{
    RunModeCases(cases, N);
}

// Builds depth open tags and then depth close tags, e.g. Nested(2) gives <e><e></e></e>. Each <e>
// is 3 bytes, so insert(127 * 3, ...) lands just after the 127th open tag; with the outer <r> that
// is 128 levels, and empty children placed there still fit.
std::string Nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

} // namespace

// An empty input is an error only in strict mode, while lenient mode gives a bare document; the
// encoding and version checks are likewise strict-only.
TEST(ClsXmlParserTest, DocumentAndDeclaration)
{
    // Syntax errors inside the declaration fail in both modes, and <?xml-stylesheet at the very
    // start is read as a declaration, not a processing instruction. A document needs exactly one
    // root element: text, whitespace or a lone comment fails, and anything after the root other
    // than comments and processing instructions is reported as left over at end of file.
    const ModeCase cases[] = {
        {"", "!Empty XML document", "D"},
        {"<a/>", "D[E'a']", nullptr},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "D[E'a']", nullptr},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<a/>\n", "D[E'a']", nullptr},
        {"<?xml version = '1.0' standalone = \"no\" ?><a/>", "D[E'a']", nullptr},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "!Only UTF-8 XML is supported", "D[E'a']"},
        {"<?xml version=\"1.1\"?><a/>", "!Only XML 1.0 is supported", "D[E'a']"},
        {"<?xml encoding=\"UTF-8\"?><a/>", "!Error on line 1 parsing XmlDecl, expected VersionInfo got 'e'", nullptr},
        {"<?xml version\"1.0\"?><a/>", "!Error on line 1 parsing VersionInfo, expected Equals got '\"'", nullptr},
        {"<?xml version=1.0?><a/>", "!Error on line 1 parsing VersionInfo, expected \" or ' got '1'", nullptr},
        {"<?xml version=\"\"?><a/>", "!Error on line 1 parsing VersionInfo, expected VersionNum got '\"'", nullptr},
        {"<?xml version=\"1.0'?><a/>", "!Error on line 1 parsing VersionInfo, expected '\"' got '''", nullptr},
        {"<?xml version='1.0' encoding=UTF-8?><a/>", "!Error on line 1 parsing EncodingDecl, expected \" or ' got 'U'", nullptr},
        {"<?xml version='1.0' encoding='8bit'?><a/>", "!Error on line 1 parsing EncodingDecl, expected EncName got '8'", nullptr},
        {"<?xml version='1.0' encoding='UTF-8\"?><a/>", "!Error on line 1 parsing EncodingDecl, expected ''' got '\"'", nullptr},
        {"<?xml version='1.0' encoding 'UTF-8'?><a/>", "!Error on line 1 parsing EncodingDecl, expected Equals got '''", nullptr},
        {"<?xml version='1.0' standalone=yes?><a/>", "!Error on line 1 parsing SDDecl, expected \" or ' got 'y'", nullptr},
        {"<?xml version='1.0' standalone='no\"?><a/>", "!Error on line 1 parsing SDDecl, expected ''' got '\"'", nullptr},
        {"<?xml version='1.0' standalone='maybe'?><a/>", "!Error on line 1 parsing SDDecl, expected yes or no got 'm'", nullptr},
        {"<?xml version='1.0' standalone:'yes'?><a/>", "!Error on line 1 parsing SDDecl, expected Equals got ':'", nullptr},
        {"<?xml version='1.0'?", "!Error on line 1 parsing XmlDecl, expected '?>' got '?'", nullptr},
        {"<?xml version='1.0' other='1'?><a/>", "!Error on line 1 parsing XmlDecl, expected '?>' got 'ot'", nullptr},
        {"<?xml-stylesheet href='s'?><a/>", "!Error on line 1 parsing XmlDecl, expected VersionInfo got '-'", nullptr},
        {"hello", "!Malformed XML document", nullptr},
        {"  \n ", "!Malformed XML document", nullptr},
        {"<!-- only a comment -->", "!Malformed XML document", nullptr},
        {"</a>", "!Malformed XML document", nullptr},
        {"<a/>junk", "!Error on line 1, Unexpected character(s) at end-of-file 'junk'", nullptr},
        {"<a/><b/>", "!Error on line 1, Unexpected character(s) at end-of-file '<b/>'", nullptr},
        {"<!--c--><?p d?><a/><!--after-->\n<?q?>", "D[M'c' P'p'[T'd'] E'a' M'after' P'q']", nullptr},
    };
    RunModeCases(cases);
}

// Attribute values become T children split at each reference, so an empty value has no child at
// all.
TEST(ClsXmlParserTest, ElementsAttributesAndText)
{
    // Whitespace-only text between elements is kept in strict mode and dropped in lenient mode,
    // while text with other characters stays whole in both. Duplicate attributes and a literal ]]>
    // in text are refused only in strict mode. Names may contain colons, hyphens, dots and
    // underscores but may not start with a digit, and attributes need whitespace between them.
    const ModeCase cases[] = {
        {"<a x='1' y=\"two\"><b/>t<c></c></a>", "D[E'a'[A'x'[T'1'] A'y'[T'two'] E'b' T't' E'c']]", nullptr},
        {"<a x=''/>", "D[E'a'[A'x']]", nullptr},
        {"<a\n x = '1'\n/>", "D[E'a'[A'x'[T'1']]]", nullptr},
        {"<a x='say \"hi\"' y=\"it's\"/>", "D[E'a'[A'x'[T'say \"hi\"'] A'y'[T'it's']]]", nullptr},
        {"<a x='1&amp;2&#65;'/>", "D[E'a'[A'x'[T'1' T'&' T'2' T'A']]]", "D[E'a'[A'x'[T'1' R'amp' T'2' R'65']]]"},
        {"<a x='1' x='2'/>", "!Duplicate XML attribute", "D[E'a'[A'x'[T'1'] A'x'[T'2']]]"},
        {"<a x='<'/>", "!Error on line 1 parsing AttValue, expected ''' got '<'", nullptr},
        {"<a x=\"1", "!Error on line 1 parsing AttValue, expected '\"' got ''", nullptr},
        {"<a x/>", "!Error on line 1 parsing Attribute, expected equals got '/'", nullptr},
        {"<a x=1/>", "!Error on line 1 parsing Attribute, expected Value got '1'", nullptr},
        {"<a !>", "!Error on line 1 parsing StartTag, expected > or /> got '!'", nullptr},
        {"<a x='1'y='2'/>", "!Error on line 1 parsing StartTag, expected > or /> got 'y'", nullptr},
        {"<a><1/></a>", "!Error on line 1 parsing StartTag, expected Name got '1'", nullptr},
        {"<a:b-c.d_e/>", "D[E'a:b-c.d_e']", nullptr},
        {"<a> <b/>\n</a>", "D[E'a'[T' ' E'b' T'\n']]", "D[E'a'[E'b']]"},
        {"<a> x <b/></a>", "D[E'a'[T' x ' E'b']]", nullptr},
        {"<a>caf\xC3\xA9</a>", "D[E'a'[T'caf\xC3\xA9']]", nullptr},
        {"<a>]]></a>", "!Literal ]]> in XML text", "D[E'a'[T']]>']]"},
        {"<a>] ]> ]]</a>", "D[E'a'[T'] ]> ]]']]", nullptr},
    };
    RunModeCases(cases);
}

// Strict mode needs every end tag to match its element, with space allowed before the closing '>'.
TEST(ClsXmlParserTest, EndTags)
{
    // In lenient mode, as these cases show, </ab> still closes <a>, a missing end tag is accepted
    // at the end of input, </a> after an open <b> closes both, and an unrelated </b> after <a> is
    // left over at end of file.
    const ModeCase cases[] = {
        {"<a></a >", "D[E'a']", nullptr},
        {"<a>x</ab>", "!Mismatched XML end tag", "D[E'a'[T'x']]"},
        {"<a>x</b>", "!Missing or mismatched XML end tag", "!Error on line 1, Unexpected character(s) at end-of-file '</b>'"},
        {"<a>x", "!Missing or mismatched XML end tag", "D[E'a'[T'x']]"},
        {"<a><b></a>", "!Missing or mismatched XML end tag", "D[E'a'[E'b']]"},
        {"<a></a x>", "!Error on line 1 parsing EndTag, expected '>' got 'x'", nullptr},
        {"<a></a", "!Error on line 1 parsing EndTag, expected '>' got ''", nullptr},
    };
    RunModeCases(cases);
}

// Strict mode replaces each reference with a T node holding the decoded text; lenient mode keeps
// an R node with the name or digits as written, so it accepts values that strict mode rejects.
TEST(ClsXmlParserTest, References)
{
    // Character references must name an allowed character: 0, 0x1F, 0xD800, 0xFFFE and anything
    // past 0x10FFFF fail. Decimal 4294967361 is 2^32 + 65, so a 32-bit sum that wrapped would give
    // 65 and wrongly succeed. Only the five predefined entities are known, hex needs a lowercase
    // x, and a missing ';' or name fails in both modes.
    const ModeCase cases[] = {
        {"<a>1 &lt; 2</a>", "D[E'a'[T'1 ' T'<' T' 2']]", "D[E'a'[T'1 ' R'lt' T' 2']]"},
        {"<a>&amp;&lt;&gt;&apos;&quot;</a>", "D[E'a'[T'&' T'<' T'>' T''' T'\"']]", "D[E'a'[R'amp' R'lt' R'gt' R'apos' R'quot']]"},
        {"<a>&#65;&#x42;&#x6a;</a>", "D[E'a'[T'A' T'B' T'j']]", "D[E'a'[R'65' R'42' R'6a']]"},
        {"<a>&#x1F600;</a>", "D[E'a'[T'\xF0\x9F\x98\x80']]", "D[E'a'[R'1F600']]"},
        // Every plane up to U+10FFFF is kept.
        {"<a>&#x20000;&#x10FFFF;&#1114111;</a>", "D[E'a'[T'\xF0\xA0\x80\x80' T'\xF4\x8F\xBF\xBF' T'\xF4\x8F\xBF\xBF']]", "D[E'a'[R'20000' R'10FFFF' R'1114111']]"},
        {"<a>&#9;&#xA;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;</a>", "D[E'a'[T'\t' T'\n' T'\r' T' ' T'\xED\x9F\xBF' T'\xEE\x80\x80' T'\xEF\xBF\xBD']]",
         "D[E'a'[R'9' R'A' R'13' R'20' R'D7FF' R'E000' R'FFFD']]"},
        {"<a>&#0;</a>", "!Invalid XML character reference", "D[E'a'[R'0']]"},
        {"<a>&#x1F;</a>", "!Invalid XML character reference", "D[E'a'[R'1F']]"},
        {"<a>&#xD800;</a>", "!Invalid XML character reference", "D[E'a'[R'D800']]"},
        {"<a>&#xFFFE;</a>", "!Invalid XML character reference", "D[E'a'[R'FFFE']]"},
        {"<a>&#x110000;</a>", "!Invalid XML character reference", "D[E'a'[R'110000']]"},
        {"<a>&#4294967361;</a>", "!Invalid XML character reference", "D[E'a'[R'4294967361']]"},
        {"<a>&nbsp;</a>", "!Unsupported XML entity", "D[E'a'[R'nbsp']]"},
        {"<a>&#;</a>", "!Error on line 1 parsing CharRef, expected Number got ';'", nullptr},
        {"<a>&#x;</a>", "!Error on line 1 parsing CharRef, expected hexidecimal number got ';'", nullptr},
        {"<a>&#X41;</a>", "!Error on line 1 parsing CharRef, expected Number got 'X'", nullptr},
        {"<a>&#65</a>", "!Error on line 1 parsing CharRef, expected ';' got '<'", nullptr},
        {"<a>&;</a>", "!Error on line 1 parsing EntityRef, expected Name got ';'", nullptr},
        {"<a>&amp</a>", "!Error on line 1 parsing EntityRef, expected ';' got '<'", nullptr},
        {"<a>& b</a>", "!Error on line 1 parsing EntityRef, expected Name got ' '", nullptr},
    };
    RunModeCases(cases);
}

// CDATA content is kept raw, including <, & and a ] just before ]]>; an empty section gives a C
// node with no text.
TEST(ClsXmlParserTest, CDataCommentsAndProcessingInstructions)
{
    // A processing instruction's data starts after the whitespace that follows its target and
    // keeps any trailing space. A target with no whitespace after it has no T child, while
    // whitespace with nothing after it gives an empty T. Targets starting with lowercase xml are
    // refused anywhere after the very start, but uppercase XML is allowed.
    const ModeCase cases[] = {
        {"<a><![CDATA[x<y&z]]]></a>", "D[E'a'[C'x<y&z]']]", nullptr},
        {"<a><![CDATA[]]></a>", "D[E'a'[C]]", nullptr},
        {"<a><![CDATA[x</a>", "!Error on line 1, Could not find ']]>'", nullptr},
        {"<a><!-- c <b> --></a>", "D[E'a'[M' c <b> ']]", nullptr},
        {"<!-- x --x><a/>", "!Error on line 1 parsing Comment, expected '>' got 'x'", nullptr},
        {"<a><!-- x -</a>", "!Error on line 1, Could not find '--'", nullptr},
        {"<a><?t d e ?></a>", "D[E'a'[P't'[T'd e ']]]", nullptr},
        {"<a><?t\n\n data?></a>", "D[E'a'[P't'[T'data']]]", nullptr},
        {"<a><?t?></a>", "D[E'a'[P't']]", nullptr},
        {"<a><?t ?></a>", "D[E'a'[P't'[T]]]", nullptr},
        {"<?xml version=\"1.0\"?><?xml-stylesheet href='s'?><a/>",
         "!Error on line 1, Cannot have processing instructions starting with 'xml' 'xml-stylesheet'", nullptr},
        {"<a><?xml version='1.0'?></a>", "!Error on line 1, Cannot have processing instructions starting with 'xml' 'xml'", nullptr},
        {"<?XML-ok?><a/>", "D[P'XML-ok' E'a']", nullptr},
        {"<? t?><a/>", "!Error on line 1 parsing ProcessingInstruction, expected PITarget got ' '", nullptr},
        {"<?t!?><a/>", "!Error on line 1 parsing ProcessingInstruction, expected '?>' got '!?'", nullptr},
        {"<a><?t data</a>", "!Error on line 1, Could not find '?>'", nullptr},
    };
    RunModeCases(cases);
}

// One internal subset uses every kind of declaration. Lenient mode parses and drops each
// declaration, keeps the comments and instructions inside the subset, and leaves &copy; as an R
// node; strict mode refuses any DTD.
TEST(ClsXmlParserTest, DocumentTypeDeclarations)
{
    const char* dtd = "<?xml version='1.0'?>\n"
                      "<!-- before -->\n"
                      "<!DOCTYPE root SYSTEM \"root.dtd\" [\n"
                      "  <!ELEMENT root (head?, (item | note)*, tail+)>\n"
                      "  <!ELEMENT head EMPTY>\n"
                      "  <!ELEMENT note ANY>\n"
                      "  <!ELEMENT item (#PCDATA | b | i)*>\n"
                      "  <!ELEMENT tail (#PCDATA)>\n"
                      "  <!ATTLIST item id ID #REQUIRED kind (big|small) 'big'\n"
                      "            ref IDREFS #IMPLIED n NMTOKEN #FIXED \"a&amp;b\" f NOTATION (gif | png) #IMPLIED>\n"
                      "  <!ENTITY copy \"&#169; %stamp; &amp;\">\n"
                      "  <!ENTITY % stamp SYSTEM 'stamp.ent'>\n"
                      "  <!ENTITY logo PUBLIC \"-//Logo//EN\" 'logo.gif' NDATA gif>\n"
                      "  <!NOTATION gif PUBLIC \"image/gif\">\n"
                      "  <!NOTATION png SYSTEM \"png.exe\">\n"
                      "  <!NOTATION jpg PUBLIC 'image/jpeg' 'jpg.exe'>\n"
                      "  %stamp;\n"
                      "  <!-- inside -->\n"
                      "  <?pi inside?>\n"
                      "]>\n"
                      "<root>&copy;</root>";
    EXPECT_EQ(ParseToText(dtd, false), "D[M' before ' M' inside ' P'pi'[T'inside'] E'root'[R'copy']]");
    EXPECT_EQ(ParseToText(dtd, true), "!DTD declarations are unsupported");

    // The property-list header of the backgrounds index.
    EXPECT_EQ(ParseToText("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"/>",
                          false),
              "D[E'plist'[A'version'[T'1.0']]]");

    // Each malformed declaration must fail with the name of the rule being parsed and the text
    // found at the fault.
    struct {
        const char* input;
        const char* error;
    } const failures[] = {
        {"<!DOCTYPEa><a/>", "Error on line 1 parsing DocType, expected whitepace got 'a'"},
        {"<!DOCTYPE 1><a/>", "Error on line 1 parsing DocType, expected name got '1'"},
        {"<!DOCTYPE a [<!-- c -->><a/>", "Error on line 1 parsing DocType, expected ']' got '>'"},
        {"<!DOCTYPE a x><a/>", "Error on line 1 parsing DocType, expected '>' got 'x'"},
        {"<!DOCTYPE a SYSTEM><a/>", "Error on line 1 parsing ExternalID, expected whitespace got '>'"},
        {"<!DOCTYPE a SYSTEM x><a/>", "Error on line 1 parsing ExternalID, expected SystemLiteral got 'x'"},
        {"<!DOCTYPE a SYSTEM 'x><a/>", "Error on line 1 parsing SystemLiteral, expected ''' got ''"},
        {"<!DOCTYPE a PUBLIC x><a/>", "Error on line 1 parsing ExternalID, expected PubidLiteral got 'x'"},
        {"<!DOCTYPE a PUBLIC 'a{b' 'c'><a/>", "Error on line 1 parsing PubidLiteral, expected ''' got '{'"},
        {"<!DOCTYPE a PUBLIC 'p''s'><a/>", "Error on line 1 parsing ExternalID, expected whitespace got '''"},
        {"<!DOCTYPE a [<!ELEMENTa EMPTY>]><a/>", "Error on line 1 parsing ElementDecl, expected whitespace got 'a'"},
        {"<!DOCTYPE a [<!ELEMENT 1 EMPTY>]><a/>", "Error on line 1 parsing ElementDecl, expected Name got '1'"},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY x>]><a/>", "Error on line 1 parsing ElementDecl, expected '>' got 'x'"},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|)*>]><a/>", "Error on line 1 parsing Mixed, expected Name got ')'"},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>", "Error on line 1 parsing Mixed, expected ')*' got ')>'"},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA b)>]><a/>", "Error on line 1 parsing Mixed, expected ')' got 'b'"},
        {"<!DOCTYPE a [<!ELEMENT a (b|)>]><a/>", "Error on line 1 parsing ChoiceOrSeq, expected CP got ')'"},
        {"<!DOCTYPE a [<!ELEMENT a (b|c,d)>]><a/>", "Error on line 1 parsing ChoiceOrSeq, expected ')' got ','"},
        {"<!DOCTYPE a [<!ELEMENT a b>]><a/>", "Error on line 1 parsing ChoiceOrSeq, expected CP got 'b'"},
        {"<!DOCTYPE a [<!ATTLIST>]><a/>", "Error on line 1 parsing AttlistDecl, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!ATTLIST 1>]><a/>", "Error on line 1 parsing AttlistDecl, expected Name got '1'"},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #IMPLIED !>]><a/>", "Error on line 1 parsing AttlistDecl, expected '>' got '!'"},
        {"<!DOCTYPE a [<!ATTLIST a x>]><a/>", "Error on line 1 parsing AttDef, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!ATTLIST a x TEXT #IMPLIED>]><a/>", "Error on line 1 parsing AttDef, expected AttType got 'T'"},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #DEFAULT>]><a/>", "Error on line 1 parsing AttDef, expected DefaultDecl got '#'"},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED>]><a/>", "Error on line 1 parsing DefaultDecl, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED y>]><a/>", "Error on line 1 parsing DefaultDecl, expected AttValue got 'y'"},
        {"<!DOCTYPE a [<!ATTLIST a x CDATA 'v<'>]><a/>", "Error on line 1 parsing AttValue, expected ''' got '<'"},
        {"<!DOCTYPE a [<!ATTLIST a x NOTATION(g) #IMPLIED>]><a/>", "Error on line 1 parsing NotationType, expected whitespace got '('"},
        {"<!DOCTYPE a [<!ATTLIST a x NOTATION (g|1) #IMPLIED>]><a/>", "Error on line 1 parsing NotationType, expected Name got '1'"},
        {"<!DOCTYPE a [<!ATTLIST a x NOTATION (g #IMPLIED>]><a/>", "Error on line 1 parsing NotationType, expected ')' got '#'"},
        {"<!DOCTYPE a [<!ATTLIST a x (1|) #IMPLIED>]><a/>", "Error on line 1 parsing Enumeration, expected Nmtoken got ')'"},
        {"<!DOCTYPE a [<!ATTLIST a x (1|2 #IMPLIED>]><a/>", "Error on line 1 parsing Enumeration, expected ')' got '#'"},
        {"<!DOCTYPE a [<!ENTITY>]><a/>", "Error on line 1 parsing EntityDecl, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!ENTITY 1 'x'>]><a/>", "Error on line 1 parsing EntityDecl, expected Name got '1'"},
        {"<!DOCTYPE a [<!ENTITY e x>]><a/>", "Error on line 1 parsing EntityDecl, expected PEDef got 'x'"},
        {"<!DOCTYPE a [<!ENTITY e 'x' y>]><a/>", "Error on line 1 parsing EntityDecl, expected '>' got 'y'"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e' NDATA 1>]><a/>", "Error on line 1 parsing ExternalID, expected name got '1'"},
        {"<!DOCTYPE a [<!ENTITY e '%;'>]><a/>", "Error on line 1 parsing PEReference, expected Name got ';'"},
        {"<!DOCTYPE a [%e]><a/>", "Error on line 1 parsing PEReference, expected ';' got ']'"},
        {"<!DOCTYPE a [<!NOTATION>]><a/>", "Error on line 1 parsing NotationDecl, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!NOTATION 1 SYSTEM 'x'>]><a/>", "Error on line 1 parsing NotationDecl, expected name got '1'"},
        {"<!DOCTYPE a [<!NOTATION n other>]><a/>", "Error on line 1 parsing NotationDecl, expected ExternalID or PublicID got 'o'"},
        {"<!DOCTYPE a [<!NOTATION n PUBLIC>]><a/>", "Error on line 1 parsing PublicID, expected whitespace got '>'"},
        {"<!DOCTYPE a [<!NOTATION n PUBLIC x>]><a/>", "Error on line 1 parsing PublicID, expected PubidLiteral got 'x'"},
        {"<!DOCTYPE a [<!NOTATION n SYSTEM 'x' y>]><a/>", "Error on line 1 parsing NotationDecl, expected '>' got 'y'"},
    };
    // Only lenient mode is checked, and each expected message gets the leading '!' that
    // ParseToText adds on failure.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.input);
        EXPECT_EQ(ParseToText(failure.input, false), std::string("!") + failure.error);
    }
}

// Lenient mode takes the body of a script element, in any letter case, as raw text up to an
// uppercase </SCRIPT>, so < and && inside it are not parsed and a lowercase </script> is never
// found.
TEST(ClsXmlParserTest, LenientModeReadsScriptBodiesRaw)
{
    // Strict mode parses script like any other element, so the body fails at '&' and the uppercase
    // end tag does not match.
    const ModeCase cases[] = {
        {"<html><script>if (a<b && c) x();</SCRIPT></html>", "!Error on line 1 parsing StartTag, expected > or /> got '&'",
         "D[E'html'[E'script'[T'if (a<b && c) x();']]]"},
        {"<html><Script type='t'>a</SCRIPT>b</html>", "!Missing or mismatched XML end tag",
         "D[E'html'[E'Script'[A'type'[T't'] T'a'] T'b']]"},
        {"<html><script></SCRIPT></html>", "!Missing or mismatched XML end tag", "D[E'html'[E'script'[T]]]"},
        {"<html><script>x</script></html>", "D[E'html'[E'script'[T'x']]]", "!Error on line 1, Could not find '</SCRIPT>'"},
    };
    RunModeCases(cases);
}

TEST(ClsXmlParserTest, LinesAreCountedInWhiteSpaceAndText)
{
    struct {
        const char* input;
        const char* error;
    } const cases[] = {
        {"<a>\n\n\n\n<b !></a>", "Error on line 5 parsing StartTag, expected > or /> got '!'"},
        // Only a declaration at the very start is one.
        {"\n<?xml version='1.0'?><a/>", "Error on line 2, Cannot have processing instructions starting with 'xml' 'xml'"},
        {"<?xml version='1.0'\n\n?><a\n/>\n<b/>", "Error on line 5, Unexpected character(s) at end-of-file '<b/>'"},
        // Line feeds inside comments, attribute values, CDATA and instructions are not counted.
        {"<!--\n\n-->\n<a x='\n\n'><![CDATA[\n]]><?p \n?>\n<b !></a>", "Error on line 3 parsing StartTag, expected > or /> got '!'"},
        {"<a>line\nline\n&bad</a>", "Error on line 3 parsing EntityRef, expected ';' got '<'"},
    };
    // Line numbering is the same in both modes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ParseToText(c.input, true), std::string("!") + c.error);
        EXPECT_EQ(ParseToText(c.input, false), std::string("!") + c.error);
    }
}

TEST(ClsXmlParserTest, NestingIsLimitedInBothModes)
{
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        // 128 nested elements are the most allowed; the 129th open tag fails.
        EXPECT_EQ(ParseToText(Nested(128), strict).substr(0, 7), "D[E'e'[");
        EXPECT_EQ(ParseToText(Nested(129), strict), "!XML nesting exceeds 128 elements");
        // Empty elements never open a level.
        EXPECT_EQ(ParseToText("<r>" + Nested(127).insert(127 * 3, "<x/><x/>") + "</r>", strict).substr(0, 7), "D[E'r'[");
        // Without end tags, which lenient mode would tolerate.
        std::string open;
        // 100000 open tags with no end tags must hit the limit long before the input runs out.
        for (int i = 0; i < 100000; ++i)
            open += "<e>";
        EXPECT_EQ(ParseToText(open, strict), "!XML nesting exceeds 128 elements");
    }
    // Nested parentheses in a DTD content model count toward the same limit of 128: 100000 fail,
    // while 128 around b parse.
    std::string groups = "<!DOCTYPE a [<!ELEMENT a " + std::string(100000, '(') + ">]><a/>";
    EXPECT_EQ(ParseToText(groups, false), "!XML nesting exceeds 128 elements");
    std::string fine = "<!DOCTYPE a [<!ELEMENT a " + std::string(128, '(') + "b" + std::string(128, ')') + ">]><a/>";
    EXPECT_EQ(ParseToText(fine, false), "D[E'a']");
}

TEST(ClsXmlParserTest, ParseEmptiesTheDocumentAndKeepsPartialTrees)
{
    // Parse resets the document it is given: the stale kind, value and child are gone, and on
    // success error is cleared.
    ClsXmlParser parser(true);
    ClsXml document;
    document.kind = ClsXml::kElement;
    document.value = "stale";
    document.AppendChild(ClsXml::kText, "old", 3);
    ClsString error = "previous";
    ASSERT_TRUE(parser.Parse("<a>1</a>", document, error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(XmlTreeText(document), "D[E'a'[T'1']]");
    ASSERT_NE(document.firstChild, nullptr);
    EXPECT_EQ(document.firstChild->parent, &document);
    EXPECT_EQ(document.lastChild, document.firstChild);

    // On failure the tree built so far is kept, so c holds only its first x attribute.
    EXPECT_FALSE(parser.Parse("<a><b>text</b><c x='1' x='2'/></a>", document, error));
    EXPECT_STREQ(error.Text(), "Duplicate XML attribute");
    EXPECT_EQ(XmlTreeText(document), "D[E'a'[E'b'[T'text'] E'c'[A'x'[T'1']]]]");

    // A NUL inside the text ends the document early, which is refused.
    EXPECT_FALSE(parser.Parse(ClsString::FromBytes("<a/>\0<b/>", 9), document, error));
    EXPECT_STREQ(error.Text(), "Error on line 1, Unexpected character(s) at end-of-file ''");

    // Failure texts are cut to 1,023 bytes.
    std::string junk = "<a/>" + std::string(5000, 'j');
    EXPECT_FALSE(parser.Parse(junk.c_str(), document, error));
    // 5000 junk bytes make the message far longer than the cap, so exactly 1023 bytes remain,
    // still starting with the usual prefix.
    EXPECT_EQ(error.Length(), 1023u);
    EXPECT_EQ(std::string(error.Text()).substr(0, 60), "Error on line 1, Unexpected character(s) at end-of-file 'jjj");
}

TEST(ClsXmlParserTest, ManyAttributesAreCheckedForDuplicates)
{
    // Forty attributes n0 to n39, each with its index as value; the duplicate must be found
    // whether it repeats a late name (n37) or an early one (n3) that is followed by a new name
    // (n40).
    std::string tag = "<a";
    for (int i = 0; i < 40; ++i)
        tag += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    EXPECT_EQ(ParseToText(tag + "/>", true).substr(0, 19), "D[E'a'[A'n0'[T'0'] ");
    EXPECT_EQ(ParseToText(tag + " n37='x'/>", true), "!Duplicate XML attribute");
    EXPECT_EQ(ParseToText(tag + " n3='x' n40='y'/>", true), "!Duplicate XML attribute");
}

namespace {

// Totals gathered by CountVerses; lastId is the osisID value of the last verse element in document
// order.
struct VerseCount {
    uint64_t verses = 0;
    uint64_t apostrophes = 0;
    std::string lastId;
};

// Walks the tree without recursion and counts the verse elements.
VerseCount CountVerses(const ClsXml& document)
{
    VerseCount count;
    std::vector<const ClsXml*> pending{&document};
    while (!pending.empty()) {
        const ClsXml* node = pending.back();
        pending.pop_back();
        // The id is read only when the verse's first child is an osisID attribute that has a
        // value.
        if (node->IsElement("verse")) {
            ++count.verses;
            const ClsXml* id = node->firstChild;
            if (id && id->kind == ClsXml::kAttribute && id->value.EqualsText("osisID") && id->firstChild)
                count.lastId = id->firstChild->value.Text();
        }
        // Counts text nodes equal to this exact byte sequence; strict mode turns each decoded
        // reference into its own T node, so many matches show the references were decoded.
        if (node->kind == ClsXml::kText && node->value.EqualsText("\xE2\x80\x99"))
            ++count.apostrophes;
        // Children go on in reverse so that they come off in document order.
        for (const ClsXml* child = node->lastChild; child; child = child->previousSibling)
            pending.push_back(child);
    }
    return count;
}

} // namespace

TEST(ClsXmlParserTest, ReadsABibleSizedOsisDocumentStrictly)
{
    // The document is generated in memory, and the asserts pin its size and counts so that the
    // checks below are meaningful.
    OsisFixture bible = MakeOsisBible();
    ASSERT_GE(bible.text.size(), 4u * 1024 * 1024);
    ASSERT_EQ(bible.verses, 31102u);
    ASSERT_EQ(bible.chapters, 1189u);

    ClsXmlParser parser(true);
    ClsXml document;
    ClsString error;
    ASSERT_TRUE(parser.Parse(bible.text.c_str(), document, error)) << error.Text();
    VerseCount count = CountVerses(document);
    EXPECT_EQ(count.verses, bible.verses);
    EXPECT_EQ(count.lastId, bible.lastVerseId);
    EXPECT_EQ(bible.lastVerseId.substr(0, 7), "Rev.22.");
    EXPECT_GT(count.apostrophes, 1000u) << "character references are decoded";
    ASSERT_TRUE(document.firstChild && document.firstChild->IsElement("osis"));

    // A fault late in the file names its line.
    std::string broken = bible.text;
    // The last </verse> gains a space and an unknown entity after it, which strict mode reports as
    // unsupported.
    size_t last = broken.rfind("</verse>");
    broken.replace(last, 8, "</verse >&bogus;");
    // Starts at 1 and adds each line feed before the change, giving the line on which the bad
    // reference sits.
    uint64_t lines = 1;
    for (size_t i = 0; i < last; ++i)
        lines += broken[i] == '\n';
    EXPECT_FALSE(parser.Parse(broken.c_str(), document, error));
    EXPECT_STREQ(error.Text(), "Unsupported XML entity");
    // Replaces the 16 bytes just inserted with </verse>&bad; the byte after it is a line feed, so
    // the error reports that line feed and the counted line.
    broken.replace(last, 16, "</verse>&bad");
    EXPECT_FALSE(parser.Parse(broken.c_str(), document, error));
    EXPECT_EQ(std::string(error.Text()), "Error on line " + std::to_string(lines) + " parsing EntityRef, expected ';' got '\n'");
}
