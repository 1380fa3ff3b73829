/*
 * Tests ReadPlistNode, which turns a parsed property-list XML node into a ClsPlistValue. Each
 * input goes through the lenient XML parser, and the document's first child is handed to
 * ReadPlistNode. An XML parse error therefore fails the test on its own, and a false result can
 * only come from ReadPlistNode. The tests cover a full backgrounds index, each value kind with its
 * ToString form, bodies that must be refused, and the log lines for unread entities and types.
 */
#include "foundation/ReadPlistNode.h"

#include "foundation/ClsPlistValue.h"
#include "foundation/ClsXml.h"
#include "foundation/ClsXmlParser.h"
#include "foundation/LogFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// ReadPlistValue wraps every body between this prefix and a closing plist tag, so even an empty
// body gives a well-formed document.
constexpr const char* kPlistHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                     "<plist version=\"1.0\">\n";

// Parses a property list leniently, as the backgrounds index reader does, and reads the
// document's first child.
bool ReadPlistText(const std::string& text, ClsPlistValue& value)
{
    ClsXmlParser parser(false);
    ClsXml document;
    ClsString error;
    // A parse error is reported as a failure here rather than just returned, so EXPECT_FALSE in
    // the refusal test passes only when the XML parsed and ReadPlistNode said no.
    if (!parser.Parse(text.c_str(), document, error)) {
        ADD_FAILURE() << "parse failed: " << error.Text();
        return false;
    }
    // With no first child there is nothing to read; that counts as success and leaves the value as
    // constructed.
    return document.firstChild ? ReadPlistNode(*document.firstChild, value) : true;
}

bool ReadPlistValue(const std::string& body, ClsPlistValue& value)
{
    return ReadPlistText(std::string(kPlistHeader) + body + "\n</plist>\n", value);
}

// The backgrounds index as the media host serves it, with every value kind.
std::string MakeBackgroundsIndex(int entries)
{
    // For i = 1 the name reads back as "Sky & Sea 1" and width is 1920 + 1 = 1921. Brightness is
    // the text "0." followed by 25 + 1, that is 0.26. Dark is true because 1 % 2 is non-zero.
    std::string text = kPlistHeader;
    text += "<array>\n";
    for (int i = 0; i < entries; ++i) {
        text += "  <dict>\n";
        text += "    <key>name</key>\n    <string>Sky &amp; Sea " + std::to_string(i) + "</string>\n";
        text += "    <key>file</key>\n    <string>backgrounds/sky" + std::to_string(i) + ".jpg</string>\n";
        text += "    <key>width</key>\n    <integer>" + std::to_string(1920 + i) + "</integer>\n";
        text += "    <key>brightness</key>\n    <real>0." + std::to_string(25 + i) + "</real>\n";
        text += i % 2 ? "    <key>dark</key>\n    <true/>\n" : "    <key>dark</key>\n    <false/>\n";
        text += "    <key>tags</key>\n    <array>\n      <string>nature</string>\n      <string>blue</string>\n    </array>\n";
        // Green is -1, so the index also covers a negative integer inside a nested dictionary.
        text += "    <key>colour</key>\n    <dict><key>Red</key><integer>255</integer><key>Green</key>"
                "<integer>-1</integer></dict>\n";
        text += "    <key>empty</key>\n    <string></string>\n";
        text += "  </dict>\n";
    }
    text += "</array>\n</plist>\n";
    return text;
}

// Captures what the code under test writes to the log.
class LogCapture {
public:
    LogCapture()
    {
        // mkstemp fills in the XXXXXX and creates the file; only the name is kept, so the
        // descriptor is closed before the log is opened on that path.
        char pattern[] = "/tmp/plist-log-XXXXXX";
        int fd = mkstemp(pattern);
        close(fd);
        m_path = pattern;
        OpenLogFile(m_path.c_str(), false);
    }
    ~LogCapture()
    {
        // The log is closed before its file is removed.
        CloseLogFile();
        remove(m_path.c_str());
    }
    std::string Text() const
    {
        // Reads the whole file on each call, so earlier text comes back together with anything
        // newer.
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_path;
};

} // namespace

TEST(ReadPlistNodeTest, ReadsTheBackgroundsIndex)
{
    ClsPlistValue index;
    ASSERT_TRUE(ReadPlistText(MakeBackgroundsIndex(3), index));
    ASSERT_EQ(index.Kind(), ClsPlistValue::kArray);
    ASSERT_EQ(index.AsArray().count, 3u);

    const ClsPlistValue& second = index.Element(1);
    EXPECT_EQ(second.Kind(), ClsPlistValue::kDictionary);
    // Eight matches the keys written per entry: name, file, width, brightness, dark, tags, colour
    // and empty.
    EXPECT_EQ(second.MemberCount(), 8u);
    EXPECT_EQ(second.Member("name").Kind(), ClsPlistValue::kString);
    EXPECT_EQ(second.Member("name").TextForm(), ClsString("Sky & Sea 1"));
    EXPECT_EQ(second.Member("file").TextForm(), ClsString("backgrounds/sky1.jpg"));
    EXPECT_EQ(second.Member("width").Kind(), ClsPlistValue::kInteger);
    EXPECT_EQ(second.Member("width").ToInt(), 1921);
    EXPECT_EQ(second.Member("brightness").Kind(), ClsPlistValue::kReal);
    EXPECT_DOUBLE_EQ(second.Member("brightness").ToDouble(), 0.26);
    EXPECT_EQ(second.Member("dark").Kind(), ClsPlistValue::kBool);
    EXPECT_EQ(second.Member("dark").ToInt(), 1);
    EXPECT_EQ(index.Element(0).Member("dark").ToInt(), 0);
    // An array's TextForm joins its elements with commas.
    EXPECT_EQ(second.Member("tags").TextForm(), ClsString("nature,blue"));
    EXPECT_EQ(second.Member("colour").Member("Red").ToInt(), 255);
    EXPECT_EQ(second.Member("colour").Member("Green").ToInt(), -1);
    EXPECT_EQ(second.Member("empty").Kind(), ClsPlistValue::kString);
    EXPECT_TRUE(second.Member("empty").TextForm().IsEmpty());
    // Asking for an absent key gives an empty value rather than a failure.
    EXPECT_TRUE(second.Member("missing").IsEmpty());
}

TEST(ReadPlistNodeTest, ReadsEachValueKind)
{
    struct Case {
        const char* body;
        int32_t kind;
        const char* text;
    };
    // Worked examples: "12px" keeps its leading digits, and 4278190335 comes back as 4278190335 −
    // 2^32 = −16776961. Reals print with six decimals, and an empty dict or array reads as kEmpty.
    // The comment inside an array adds an empty first element (",TRUE"). The two-key dict prints
    // "b:x,a:TRUE", so dictionary text does not follow document order.
    const Case cases[] = {
        {"<string>a &amp; b</string>", ClsPlistValue::kString, "a & b"},
        {"<string>&lt;&gt;&quot;&apos;</string>", ClsPlistValue::kString, "<>\"'"},
        {"<string>   </string>", ClsPlistValue::kString, ""},
        {"<string/>", ClsPlistValue::kString, ""},
        {"<integer>12px</integer>", ClsPlistValue::kInteger, "12"},
        {"<integer> -7 </integer>", ClsPlistValue::kInteger, "-7"},
        {"<integer></integer>", ClsPlistValue::kInteger, "0"},
        {"<integer>4278190335</integer>", ClsPlistValue::kInteger, "-16776961"},
        {"<real>2.5</real>", ClsPlistValue::kReal, "2.500000"},
        {"<real>1e3</real>", ClsPlistValue::kReal, "1000.000000"},
        {"<real/>", ClsPlistValue::kReal, "0.000000"},
        {"<true/>", ClsPlistValue::kBool, "TRUE"},
        {"<false></false>", ClsPlistValue::kBool, "FALSE"},
        {"<dict><key>Red</key><integer>255</integer></dict>", ClsPlistValue::kDictionary, "Red:255"},
        {"<dict><key>a</key><true/><key>b</key><string>x</string></dict>", ClsPlistValue::kDictionary, "b:x,a:TRUE"},
        {"<dict><key>a</key><dict/></dict>", ClsPlistValue::kDictionary, "a:"},
        {"<array><!-- c --><true/></array>", ClsPlistValue::kArray, ",TRUE"},
        {"<array><array><integer>1</integer></array><real>2</real></array>", ClsPlistValue::kArray, "1,2.000000"},
        {"<dict></dict>", ClsPlistValue::kEmpty, ""},
        {"<array/>", ClsPlistValue::kEmpty, ""},
        {"", ClsPlistValue::kEmpty, ""},
        {"<!-- only a comment -->", ClsPlistValue::kEmpty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ClsPlistValue value;
        ASSERT_TRUE(ReadPlistValue(c.body, value));
        EXPECT_EQ(value.Kind(), c.kind);
        EXPECT_STREQ(value.ToString().Text(), c.text);
    }

    // A comment, instruction or text node is accepted and leaves the value alone.
    ClsXml comment(ClsXml::kComment, "c", 1);
    // Starting from 3 shows that reading a comment node writes nothing into the value.
    ClsPlistValue untouched = ClsPlistValue::FromInt(3);
    EXPECT_TRUE(ReadPlistNode(comment, untouched));
    EXPECT_EQ(untouched.ToInt(), 3);
}

TEST(ReadPlistNodeTest, RefusesWhatItDoesNotUnderstand)
{
    // Every body is well-formed XML, so each false comes from ReadPlistNode. The cases are CDATA,
    // an element or comment inside a scalar, and digits missing or given as a character reference.
    // They also include a comment or non-key where a key belongs, a key with no value or no name,
    // a bad value nested deeper, and element names it does not know, matched case-sensitively.
    const char* const cases[] = {
        "<string><![CDATA[x]]></string>",
        "<string>a<b/></string>",
        "<string>one<!-- comment -->two</string>",
        "<integer>px</integer>",
        "<integer>&#49;</integer>",
        "<integer><!-- c -->1</integer>",
        "<real>x</real>",
        "<dict><key>a</key><!-- c --><integer>1</integer></dict>",
        "<dict><string>a</string><integer>1</integer></dict>",
        "<dict><key>a</key></dict>",
        "<dict><key/><integer>1</integer></dict>",
        "<dict><key>a</key><integer>x</integer></dict>",
        "<array><integer>1</integer><integer>x</integer></array>",
        "<array><dict><key>d</key><date>2024-01-01T00:00:00Z</date></dict></array>",
        "<data>AAEC</data>",
        "<String>upper case is another name</String>",
        "<set/>",
    };
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        ClsPlistValue value;
        EXPECT_FALSE(ReadPlistValue(body, value));
    }
}

TEST(ReadPlistNodeTest, LogsEntitiesAndTypesItCannotRead)
{
    // Constructed before reading, so both reads below write into this capture's file.
    LogCapture log;
    ClsPlistValue text;
    // Both references are dropped rather than expanded and the read still succeeds, leaving "x".
    // Each is logged by its number or name, in document order.
    ASSERT_TRUE(ReadPlistValue("<string>&#38;&nbsp;x</string>", text));
    EXPECT_STREQ(text.ToString().Text(), "x");

    ClsPlistValue dated;
    // A date anywhere in the tree fails the whole read and logs the element name.
    EXPECT_FALSE(ReadPlistValue("<dict><key>when</key><date>2024-01-01T00:00:00Z</date></dict>", dated));
    std::string logged = log.Text();
    EXPECT_NE(logged.find("Unhandled entity reference: 38\nUnhandled entity reference: nbsp\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Unhandled type: date"), std::string::npos) << logged;
}
