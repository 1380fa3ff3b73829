/*
 * Tests ClsHttpRequest URL parsing, percent coding, header and cookie handling, and the writers
 * and parsers for request and response heads. Most tests are tables: each case pairs an input with
 * the expected fields, text, or refusal. Refused writes must leave their output string untouched.
 * S and C convert between ClsString and std::string using explicit lengths, so embedded NUL bytes
 * survive the comparisons. The last test ties the writer to the parser by parsing a written head
 * back.
 */
#include "net/ClsHttpRequest.h"
#include "net/HttpHead.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies exactly Length() bytes, so a NUL byte inside the text is kept and compared.
std::string S(const ClsString& text)
{
    return std::string(text.Text(), text.Length());
}

// Takes the length from the std::string, so embedded NUL bytes reach the code under test.
ClsString C(const std::string& text)
{
    return ClsString::FromBytes(text.data(), text.size());
}

// Refused cases give only url and accepted; the empty defaults are never checked for them.
struct UrlCase {
    const char* url;
    bool accepted;
    const char* host = "";
    const char* port = "";
    const char* target = "";
};

TEST(ClsHttpRequestTest, SetUrlTakesOnlyWellFormedHttpsAddresses)
{
    // Only lowercase https is accepted. The port is kept as text, leading zeros included, and must
    // lie between 1 and 65535. IPv6 hosts are stored without brackets. An empty path becomes "/",
    // and a bare query gets a "/" in front.
    const UrlCase cases[] = {
        {"https://api.example.test/songs/?useCache=false", true, "api.example.test", "", "/songs/?useCache=false"},
        {"https://api.example.test", true, "api.example.test", "", "/"},
        {"https://api.example.test?a=1", true, "api.example.test", "", "/?a=1"},
        {"https://h:443/x", true, "h", "443", "/x"},
        {"https://h:00080/x", true, "h", "00080", "/x"},
        {"https://h:65535/", true, "h", "65535", "/"},
        {"https://[::1]:8443/a%20b", true, "::1", "8443", "/a%20b"},
        {"https://[2001:db8::1]/", true, "2001:db8::1", "", "/"},
        {"http://h/", false},
        {"HTTPS://h/", false},
        {"https://h/#frag", false},
        {"https://h/a#", false},
        {"https://user@h/", false},
        {"https://user:pw@h/", false},
        {"https://h:0/", false},
        {"https://h:65536/", false},
        {"https://h:/", false},
        {"https://h:1:2/", false},
        {"https://:443/", false},
        {"https:///x", false},
        {"https://", false},
        {"https://[fe80::1%25eth0]/", false},
        {"https://[]/", false},
        {"https://[1.2.3.4]/", false},
        {"https://[::1]x/", false},
        {"https://h_x/", false},
        {"https://h/a b", false},
        {"https://h/a%zz", false},
        {"https://h/a\r\nX: y", false},
    };
    // Each request is prefilled with a method, path, query parameter and header to show what
    // SetUrl overwrites. An accepted URL puts everything into target and clears path and query
    // parameters. A refused one changes nothing. Method and headers survive either way.
    for (const UrlCase& c : cases) {
        ClsHttpRequest request;
        request.method = "GET";
        request.parts.path = "/before";
        request.AddQueryParameter("q", "1");
        request.AppendHeader("X-Kept", "yes");
        bool accepted = request.SetUrl(c.url);
        EXPECT_EQ(accepted, c.accepted) << c.url;
        EXPECT_EQ(S(request.method), "GET") << c.url;
        EXPECT_EQ(request.headers.Count(), 1u) << c.url;
        if (!c.accepted) {
            EXPECT_EQ(S(request.parts.path), "/before") << c.url;
            EXPECT_EQ(request.parts.queryParameters.Count(), 1u) << c.url;
            EXPECT_TRUE(request.parts.target.IsEmpty()) << c.url;
            continue;
        }
        EXPECT_EQ(S(request.parts.scheme), "https") << c.url;
        EXPECT_EQ(S(request.parts.host), c.host) << c.url;
        EXPECT_EQ(S(request.parts.port), c.port) << c.url;
        EXPECT_EQ(S(request.parts.target), c.target) << c.url;
        EXPECT_TRUE(request.parts.path.IsEmpty()) << c.url;
        EXPECT_EQ(request.parts.queryParameters.Count(), 0u) << c.url;
    }
    ClsHttpRequest withNul;
    // Thirteen bytes, including the NUL between a and b; the URL is refused.
    EXPECT_FALSE(withNul.SetUrl(C(std::string("https://h/a\0b", 13))));
}

// Each pair must round-trip. Letters, digits and -._~ stay as they are; every other byte becomes
// an uppercase %XX escape, so the two UTF-8 bytes of the accented letter give two escapes.
TEST(ClsHttpRequestTest, PercentCodingTable)
{
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"/path?x", "%2Fpath%3Fx"},
        {"+", "%2B"},
        {"\xC3\xA9", "%C3%A9"},
        {"%", "%25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(PercentEncode(c.plain)), c.encoded);
        EXPECT_EQ(S(PercentDecode(c.encoded)), c.plain);
    }
    // NUL and 0xFF are escaped like any other byte.
    EXPECT_EQ(S(PercentEncode(C(std::string("\0\xFF", 2)))), "%00%FF");
    // Decoding is lenient: malformed escapes stay literal, lowercase hex is accepted and + is not
    // turned into a space. For "%%41", the first % has no two hex digits after it and stays, then
    // %41 decodes to A.
    const struct {
        const char* encoded;
        const char* decoded;
    } decoding[] = {
        {"%41%62", "Ab"},
        {"%4a%4A", "JJ"},
        {"a+b", "a+b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"100%", "100%"},
        {"%%41", "%A"},
    };
    for (const auto& c : decoding)
        EXPECT_EQ(S(PercentDecode(c.encoded)), c.decoded) << c.encoded;
    // A decoded NUL is kept, so the result is two bytes.
    EXPECT_EQ(S(PercentDecode("%00x")), std::string("\0x", 2));
}

// SetCookie keeps one Cookie header, replacing SESSIONID in place, so the order stays SESSIONID
// then theme. SetHeader matches names case-sensitively, which gives both Accept and accept, while
// FindHeader ignores case and returns the first match. The five headers are Cookie, Accept,
// accept, the appended Accept, and X-Param.
TEST(ClsHttpRequestTest, HeaderOperations)
{
    ClsHttpRequest request;
    request.SetCookie("SESSIONID", "abc");
    request.SetCookie("theme", "dark");
    request.SetCookie("SESSIONID", "def");
    request.SetHeader("Accept", "*/*");
    request.SetHeader("accept", "text/plain");
    request.AppendHeader("Accept", "again");
    request.SetHeaderParameter("Accept", "", "json");
    request.SetHeaderParameter("X-Param", "a", "1");
    ASSERT_EQ(request.headers.Count(), 5u);
    ClsString value;
    ASSERT_TRUE(request.FindHeader("ACCEPT", value));
    EXPECT_EQ(S(value), "json");
    EXPECT_FALSE(request.FindHeader("Missing", value));

    request.method = "GET";
    request.version = "HTTP/1.1";
    request.parts.host = "h";
    request.parts.path = "/";
    ClsString head;
    // The Host line comes from parts.host and is written before the stored headers, which follow
    // in insertion order. An unnamed parameter is written alone, a named one as name=value.
    ASSERT_TRUE(WriteRequestHead(request, head));
    EXPECT_EQ(S(head), "GET / HTTP/1.1\r\n"
                       "Host: h\r\n"
                       "Cookie: SESSIONID=def; theme=dark\r\n"
                       "Accept: json\r\n"
                       "accept: text/plain\r\n"
                       "Accept: again\r\n"
                       "X-Param: a=1\r\n"
                       "\r\n");

    // Setting a value drops the parameters; setting a parameter empties the value.
    request.SetHeader("Cookie", "raw");
    request.SetHeaderParameter("Accept", "q", "1");
    ASSERT_TRUE(WriteRequestHead(request, head));
    EXPECT_NE(S(head).find("Cookie: raw\r\n"), std::string::npos);
    EXPECT_NE(S(head).find("Accept: q=1\r\n"), std::string::npos);
}

// Builds an origin-form request; an empty port means no port is written.
ClsHttpRequest Request(const char* method, const char* host, const char* port, const char* path)
{
    ClsHttpRequest request;
    request.method = method;
    request.version = "HTTP/1.1";
    request.parts.host = host;
    request.parts.port = port;
    request.parts.path = path;
    return request;
}

// Each case pairs a request with the exact head it must produce, or with null for a refusal.
TEST(ClsHttpRequestTest, WriteRequestHeadTable)
{
    struct Case {
        const char* name;
        ClsHttpRequest request;
        const char* head; // null: refused
    };
    std::vector<Case> cases;
    {
        ClsHttpRequest r = Request("GET", "h", "", "/a b/c");
        r.AddQueryParameter("q", "x&y z");
        r.AddQueryParameter("n", "");
        // Spaces in the path become %20 while slashes stay. Parameter values are escaped, and an
        // empty value still writes "n=".
        cases.push_back({"path and parameters", r, "GET /a%20b/c?q=x%26y%20z&n= HTTP/1.1\r\nHost: h\r\n\r\n"});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "", "/a b?raw=%41&x");
        r.AddQueryParameter("q", "1");
        // A query already in the path keeps its raw escapes, and added parameters are appended
        // after an ampersand.
        cases.push_back({"query in the path stays", r, "GET /a%20b?raw=%41&x&q=1 HTTP/1.1\r\nHost: h\r\n\r\n"});
    }
    {
        // A trailing question mark in the path is not doubled when parameters follow.
        ClsHttpRequest r = Request("GET", "h", "", "/a?");
        r.AddQueryParameter("q", "1");
        cases.push_back({"empty query in the path", r, "GET /a?q=1 HTTP/1.1\r\nHost: h\r\n\r\n"});
    }
    {
        ClsHttpRequest r = Request("GET", "::1", "8443", "/x");
        r.parts.scheme = "http";
        // A scheme switches to absolute form. The IPv6 host is bracketed with its port, both in
        // the target and in Host.
        cases.push_back({"absolute form, IPv6", r, "GET http://[::1]:8443/x HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"});
    }
    {
        // CONNECT with an empty path writes host:port as the target. The Host line appears once
        // even though one was also set explicitly.
        ClsHttpRequest r = Request("CONNECT", "h", "443", "");
        r.SetHeader("Host", "h:443");
        cases.push_back({"authority form", r, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"});
    }
    {
        ClsHttpRequest r;
        r.method = "GET";
        r.version = "HTTP/1.1";
        ASSERT_TRUE(r.SetUrl("https://h:8443/p%20q?x=%2F"));
        // The request's own lowercase host header replaces the generated Host line, and the stored
        // target is written unchanged.
        r.AppendHeader("host", "given");
        cases.push_back({"target, own Host header", r, "GET /p%20q?x=%2F HTTP/1.1\r\nhost: given\r\n\r\n"});
    }
    {
        // An empty host writes no Host line at all.
        ClsHttpRequest r = Request("GET", "", "", "/");
        cases.push_back({"no host", r, "GET / HTTP/1.1\r\n\r\n"});
    }
    {
        // Target together with a path, or with query parameters, is refused.
        ClsHttpRequest r = Request("GET", "h", "", "/");
        r.parts.target = "/t";
        cases.push_back({"target and path", r, nullptr});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "", "");
        r.parts.target = "/t";
        r.AddQueryParameter("a", "b");
        cases.push_back({"target and parameters", r, nullptr});
    }
    // A target must start with a slash and may hold no space, no '#', no broken escape and no DEL
    // byte.
    for (const char* target : {"t", "/a b", "/a#b", "/%4", "/%g0", "/\x7F"}) {
        ClsHttpRequest r = Request("GET", "h", "", "");
        r.parts.target = target;
        cases.push_back({"bad target", r, nullptr});
    }
    // Nothing may end the request line or a header early.
    const char* badNames[] = {"Bad Name", "Bad:Name", "", "X\r\nY", "\xC3\xA9"};
    // Names containing a space, a colon or CR LF, empty names and non-ASCII bytes are all refused.
    for (const char* name : badNames) {
        ClsHttpRequest r = Request("GET", "h", "", "/");
        r.AppendHeader(name, "v");
        cases.push_back({"header name", r, nullptr});
    }
    // CR, LF, CR LF and NUL are refused both in plain header values and in cookie parameter
    // values.
    for (const std::string& value : {std::string("a\r\nInjected: 1"), std::string("a\nb"), std::string("a\rb"),
                                     std::string("a\0b", 3)}) {
        ClsHttpRequest r = Request("GET", "h", "", "/");
        r.AppendHeader("X", C(value));
        cases.push_back({"header value", r, nullptr});
        ClsHttpRequest p = Request("GET", "h", "", "/");
        p.SetCookie("SESSIONID", C(value));
        cases.push_back({"parameter value", p, nullptr});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "", "/");
        r.SetHeaderParameter("Cookie", "bad name", "v");
        cases.push_back({"parameter name", r, nullptr});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "", "/x?a=1 HTTP/1.1\r\nX: y");
        cases.push_back({"query in the path with a line break", r, nullptr});
    }
    for (const char* method : {"G ET", "", "GET\r\n"}) {
        ClsHttpRequest r = Request(method, "h", "", "/");
        cases.push_back({"method", r, nullptr});
    }
    for (const char* host : {"h x", "h\r\nX: y", "h/x", "h@x"}) {
        ClsHttpRequest r = Request("GET", host, "", "/");
        cases.push_back({"host", r, nullptr});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "8x", "/");
        cases.push_back({"port", r, nullptr});
    }
    {
        ClsHttpRequest r = Request("GET", "h", "", "/");
        r.AddQueryParameter("a b", "1");
        cases.push_back({"parameter name with a space", r, nullptr});
    }
    // head is preset so a refused case can prove it left the output untouched.
    for (const Case& c : cases) {
        ClsString head = "unchanged";
        bool written = WriteRequestHead(c.request, head);
        EXPECT_EQ(written, c.head != nullptr) << c.name;
        EXPECT_EQ(S(head), c.head ? c.head : "unchanged") << c.name;
    }
}

// The status line holds the protocol, code and reason. Parameters are joined with "; ", unnamed
// first. A reason containing CR LF is refused.
TEST(ClsHttpRequestTest, WriteResponseHead)
{
    ClsHttpResponse response;
    response.protocol = "HTTP/1.1";
    response.status = 404;
    response.reason = "Not Found";
    response.headers.Append(ClsHttpHeader{"Content-Length", "0", {}});
    ClsHttpHeader type{"Content-Type", "", {}};
    type.parameters.Append(ClsHttpPair{"", "text/plain"});
    type.parameters.Append(ClsHttpPair{"charset", "utf-8"});
    response.headers.Append(type);
    ClsString head;
    ASSERT_TRUE(WriteResponseHead(response, head));
    EXPECT_EQ(S(head), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    response.reason = "Bad\r\nX: y";
    EXPECT_FALSE(WriteResponseHead(response, head));
}

struct Parameter {
    std::string name, value;
};
struct HeaderLine {
    std::string name, value;
    std::vector<Parameter> parameters;
};

// Compares headers and their parameters in order. The ASSERT on counts stops before expected is
// indexed past its end.
void ExpectHeaders(const ClsHttpHeaderList& headers, const std::vector<HeaderLine>& expected, const char* context)
{
    ASSERT_EQ(headers.Count(), expected.size()) << context;
    size_t i = 0;
    for (const ClsHttpHeader& header : headers) {
        EXPECT_EQ(S(header.name), expected[i].name) << context;
        EXPECT_EQ(S(header.value), expected[i].value) << context;
        ASSERT_EQ(header.parameters.Count(), expected[i].parameters.size()) << context << " " << expected[i].name;
        size_t p = 0;
        for (const ClsHttpPair& parameter : header.parameters) {
            EXPECT_EQ(S(parameter.name), expected[i].parameters[p].name) << context;
            EXPECT_EQ(S(parameter.value), expected[i].parameters[p].value) << context;
            ++p;
        }
        ++i;
    }
}

// The text is a head without its final blank line. Values lose leading spaces, so "  12" becomes
// "12". Each value is also split on ';' and ',' into parameters: an item without a name comes
// first, spaces around '=' are trimmed and empty items are skipped. A non-numeric status fails
// with no error text. Empty input succeeds with default fields.
TEST(ClsHttpRequestTest, ParseResponseHeadTable)
{
    struct Case {
        const char* text;
        bool ok;
        const char* protocol;
        int status;
        const char* reason;
        std::vector<HeaderLine> headers;
        const char* error;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length:  12",
         true,
         "HTTP/1.1",
         200,
         "OK",
         {{"Content-Type", "text/html; charset=utf-8", {{"", "text/html"}, {"charset", "utf-8"}}},
          {"Content-Length", "12", {{"", "12"}}}},
         ""},
        {"HTTP/1.1 204", true, "HTTP/1.1", 204, "", {}, ""},
        {"HTTP/1.1 204 \r\nA: b", true, "HTTP/1.1", 204, "", {{"A", "b", {{"", "b"}}}}, ""},
        {"HTTP/1.1 304\r\nETag: \"x\"", true, "HTTP/1.1", 304, "", {{"ETag", "\"x\"", {{"", "\"x\""}}}}, ""},
        {"  HTTP/1.0 500 Internal Server Error", true, "HTTP/1.0", 500, "Internal Server Error", {}, ""},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: SESSIONID=abc; Path=/, b=2\r\nEmpty:",
         true,
         "HTTP/1.1",
         200,
         "OK",
         {{"Set-Cookie", "SESSIONID=abc; Path=/, b=2", {{"SESSIONID", "abc"}, {"Path", "/"}, {"b", "2"}}},
          {"Empty", "", {}}},
         ""},
        {"HTTP/1.1 200 OK\r\nX: a = 1 ;; =v", true, "HTTP/1.1", 200, "OK", {{"X", "a = 1 ;; =v", {{"a", "1"}, {"", "v"}}}},
         ""},
        {"HTTP/1.1", false, "", 0, "", {}, "Error on line 1, Could not find ' '"},
        {"HTTP/1.1 OK", false, "", 0, "", {}, ""},
        {"HTTP/1.1 200 OK\r\nNoColon\r\nB: c", false, "", 0, "", {}, "Error on line 1, Could not find ':'"},
        {"", true, "", 0, "", {}, ""},
    };
    for (const Case& c : cases) {
        ClsHttpResponse response;
        ClsString error;
        bool ok = ParseResponseHead(c.text, response, error);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(S(error), c.error) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(S(response.protocol), c.protocol) << c.text;
        EXPECT_EQ(response.status, c.status) << c.text;
        EXPECT_EQ(S(response.reason), c.reason) << c.text;
        ExpectHeaders(response.headers, c.headers, c.text);
    }
}

// Origin-form paths and query values are percent-decoded, with + kept as a plus. Absolute form
// also fills scheme, host, port and fragment. CONNECT takes host:port, and "*" is kept as the
// path. A query item without '=' is refused. Error texts quote the rest of the line from the point
// of failure.
TEST(ClsHttpRequestTest, ParseRequestHeadTable)
{
    struct Case {
        const char* text;
        bool ok;
        const char* method;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        std::vector<Parameter> query;
        const char* fragment;
        const char* version;
        const char* error;
    };
    const Case cases[] = {
        {"GET /a%20b/c?x=1%262&y=%41+ HTTP/1.1\r\nHost: h", true, "GET", "", "", "", "/a b/c",
         {{"x", "1&2"}, {"y", "A+"}}, "", "HTTP/1.1", ""},
        {"GET http://h:8080/p#frag HTTP/1.1", true, "GET", "http", "h", "8080", "/p", {}, "frag", "HTTP/1.1", ""},
        {"GET https://[::1]:443/ HTTP/1.1", true, "GET", "https", "::1", "443", "/", {}, "", "HTTP/1.1", ""},
        {"CONNECT h:443 HTTP/1.1", true, "CONNECT", "", "h", "443", "", {}, "", "HTTP/1.1", ""},
        {"OPTIONS * HTTP/1.1", true, "OPTIONS", "", "", "", "*", {}, "", "HTTP/1.1", ""},
        {"GET /?a= HTTP/1.0", true, "GET", "", "", "", "/", {{"a", ""}}, "", "HTTP/1.0", ""},
        {"GET /?a HTTP/1.1", false, "", "", "", "", "", {}, "", "", "Error on line 1, Could not find '='"},
        {"GET", false, "", "", "", "", "", {}, "", "", "Error on line 1, Could not find ' '"},
        {"GET /", false, "", "", "", "", "", {}, "", "", "Error on line 1, End of statement reached"},
        {"CONNECT :443 HTTP/1.1", false, "", "", "", "", "", {}, "", "", "Error on line 1, Empty host ':443 HTTP/1.1'"},
        {"CONNECT h:0 HTTP/1.1", false, "", "", "", "", "", {}, "", "", "Error on line 1, Invalid port 'h:0 HTTP/1.1'"},
        {"CONNECT h:99999 HTTP/1.1", false, "", "", "", "", "", {}, "", "", "Error on line 1, Invalid port 'h:99999 HTTP/1.1'"},
        {"GET http://[::1/ HTTP/1.1", false, "", "", "", "", "", {}, "", "",
         "Error on line 1, Invalid IPv6 authority '[::1/ HTTP/1.1'"},
        {"GET http://[fe80::1%eth0]/ HTTP/1.1", false, "", "", "", "", "", {}, "", "",
         "Error on line 1, Invalid IPv6 address '[fe80::1%eth0]/ HTTP/1.1'"},
        {"GET http://[::1]x/ HTTP/1.1", false, "", "", "", "", "", {}, "", "",
         "Error on line 1, Invalid authority '[::1]x/ HTTP/1.1'"},
    };
    for (const Case& c : cases) {
        ClsHttpRequest request;
        ClsString error;
        bool ok = ParseRequestHead(c.text, request, error);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(S(error), c.error) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(S(request.method), c.method) << c.text;
        EXPECT_EQ(S(request.parts.scheme), c.scheme) << c.text;
        EXPECT_EQ(S(request.parts.host), c.host) << c.text;
        EXPECT_EQ(S(request.parts.port), c.port) << c.text;
        EXPECT_EQ(S(request.parts.path), c.path) << c.text;
        EXPECT_EQ(S(request.parts.fragment), c.fragment) << c.text;
        EXPECT_EQ(S(request.version), c.version) << c.text;
        ASSERT_EQ(request.parts.queryParameters.Count(), c.query.size()) << c.text;
        size_t i = 0;
        for (const ClsHttpPair& pair : request.parts.queryParameters) {
            EXPECT_EQ(S(pair.name), c.query[i].name) << c.text;
            EXPECT_EQ(S(pair.value), c.query[i].value) << c.text;
            ++i;
        }
    }
}

// A written head parses back into the same request.
TEST(ClsHttpRequestTest, WrittenRequestHeadParsesBack)
{
    ClsHttpRequest request = Request("PATCH", "api.test", "", "/changes/");
    // The spaces and colons in this value must survive encoding on write and decoding on parse.
    request.AddQueryParameter("since", "2024-01-02 03:04:05");
    request.SetCookie("SESSIONID", "t0k3n");
    request.AppendHeader("Content-Type", "application/json");
    ClsString head;
    ASSERT_TRUE(WriteRequestHead(request, head));
    std::string text = S(head);
    ASSERT_GE(text.size(), 4u);
    text.resize(text.size() - 4); // the parser takes the head without its final empty line
    ClsHttpRequest parsed;
    ClsString error;
    ASSERT_TRUE(ParseRequestHead(C(text), parsed, error)) << S(error);
    EXPECT_EQ(S(parsed.method), "PATCH");
    EXPECT_EQ(S(parsed.parts.path), "/changes/");
    ASSERT_EQ(parsed.parts.queryParameters.Count(), 1u);
    EXPECT_EQ(S(parsed.parts.queryParameters.Head()->value.value), "2024-01-02 03:04:05");
    ClsString cookie;
    // The cookie comes back as a single header, SESSIONID=t0k3n, and FindHeader matches it in
    // lowercase.
    ASSERT_TRUE(parsed.FindHeader("cookie", cookie));
    EXPECT_EQ(S(cookie), "SESSIONID=t0k3n");
    // Reuses the cookie string for the Host value, which the writer generated from parts.host.
    ASSERT_TRUE(parsed.FindHeader("host", cookie));
    EXPECT_EQ(S(cookie), "api.test");
}

} // namespace
