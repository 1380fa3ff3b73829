/*
 * Writes HTTP request and response heads from their records and parses received heads back into
 * them, with percent coding for paths and query values. Writing first checks every piece the
 * caller supplied against the token, visible-text or field-text rules, builds the text in a local
 * string and swaps it into the output only when every check has passed. Parsing runs a HeadParser
 * over the text: a cursor moves forward through the request or status line and then through one
 * header per CRLF-ended line. The first failure records an error message, which the public parse
 * function hands back. Each header value is also split into name=value parameters.
 */
#include "net/HttpHead.h"

#include "net/SocketAddress.h"

#include <cstring>

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsAlphaNumeric(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(unsigned char c)
{
    return IsAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendEscaped(ClsString& out, unsigned char c)
{
    // The high four bits pick the first digit and the low four bits the second, so a space (0x20)
    // becomes "%20".
    char escape[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
    out.AppendBytes(escape, 3);
}

// Printable ASCII without spaces: what may stand in a request line.
bool IsVisibleText(const char* text, size_t length, const char* excluded)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // strchr is only reached for bytes from '!' to '~', so it never matches its own
        // terminator.
        if (c < '!' || c > '~' || strchr(excluded, c))
            return false;
    }
    return true;
}

bool IsVisibleText(const ClsString& text, const char* excluded)
{
    return IsVisibleText(text.Text(), text.Length(), excluded);
}

// A header value or parameter: anything but the bytes that end a line.
bool IsFieldText(const ClsString& text)
{
    const char* bytes = text.Text();
    size_t length = text.Length();
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\0')
            return false;
    }
    return true;
}

bool AreWritableHeaders(const ClsHttpHeaderList& headers)
{
    for (const ClsHttpHeader& header : headers) {
        if (!IsHttpToken(header.name) || !IsFieldText(header.value))
            return false;
        for (const ClsHttpPair& parameter : header.parameters) {
            // A parameter name may be empty for a plain value, but when it is present it must be a
            // token.
            if ((parameter.name.HasText() && !IsHttpToken(parameter.name)) || !IsFieldText(parameter.value))
                return false;
        }
    }
    return true;
}

void AppendHeaders(const ClsHttpHeaderList& headers, ClsString& out)
{
    for (const ClsHttpHeader& header : headers) {
        out.Append(header.name);
        out.AppendBytes(": ", 2);
        // A non-empty value is written as it is, and its parameters are ignored. Only an empty
        // value lets the parameters form the header's text, joined by "; " with "name=" before
        // named ones: ("", "text/html") and ("charset", "utf-8") give "text/html; charset=utf-8".
        if (header.value.HasText()) {
            out.Append(header.value);
        } else {
            bool first = true;
            for (const ClsHttpPair& parameter : header.parameters) {
                if (!first)
                    out.AppendBytes("; ", 2);
                first = false;
                if (parameter.name.HasText()) {
                    out.Append(parameter.name);
                    out.AppendBytes("=", 1);
                }
                out.Append(parameter.value);
            }
        }
        out.AppendBytes("\r\n", 2);
    }
}

// One parse of a head: the text, the position, and the first error.
class HeadParser {
public:
    HeadParser(const ClsString& text) : m_text(text.Text()), m_length(text.Length()) {}

    bool Failed() const { return m_failed; }
    const ClsString& Error() const { return m_error; }
    bool AtEnd() const { return m_position >= m_length; }

    void SkipBlanks()
    {
        while (m_position < m_length && (m_text[m_position] == ' ' || m_text[m_position] == '\t'))
            ++m_position;
    }

    // The position of the first of the bytes at or after the position, before limit.
    size_t FindAny(const char* set, size_t limit) const
    {
        for (size_t i = m_position; i < limit; ++i) {
            // memchr over strlen(set) bytes leaves out the set's terminator, so a NUL byte in the
            // text never counts as a match.
            if (memchr(set, m_text[i], strlen(set)))
                return i;
        }
        return limit;
    }
    size_t FindAny(const char* set) const { return FindAny(set, m_length); }

    size_t FindText(const char* pattern, size_t from) const
    {
        size_t n = strlen(pattern);
        // When the pattern is absent it returns m_length rather than a failure value, and callers
        // read that as "to the end of the text".
        for (size_t i = from; i + n <= m_length; ++i) {
            if (memcmp(m_text + i, pattern, n) == 0)
                return i;
        }
        return m_length;
    }

    // The text up to the delimiter, which is required and then skipped.
    bool TakeUntilRequired(char delimiter, ClsString& out)
    {
        // The delimiter is searched for only between the position and the end; a missing one fails
        // with, for example, "Could not find ' '".
        const void* found = memchr(m_text + m_position, delimiter, m_length - m_position);
        if (!found) {
            char missing[2] = {delimiter, 0};
            return FailMissing(missing);
        }
        size_t end = static_cast<size_t>(static_cast<const char*>(found) - m_text);
        out = Take(end);
        // Take leaves the position on the delimiter, and this step moves past it.
        ++m_position;
        return true;
    }

    // The text up to "\r\n" or the end; the "\r\n" is skipped.
    ClsString TakeLine()
    {
        size_t end = FindText("\r\n", m_position);
        ClsString line = Take(end);
        // A position before the end means FindText found the CRLF, so both of its bytes are
        // skipped; at the end there is nothing to skip.
        if (m_position < m_length)
            m_position += 2;
        return line;
    }

    ClsString Take(size_t end)
    {
        ClsString piece = ClsString::FromBytes(m_text + m_position, end - m_position);
        m_position = end;
        return piece;
    }

    bool ParseStatus(int32_t& status)
    {
        SkipBlanks();
        int64_t value = 0;
        size_t start = m_position;
        while (m_position < m_length && m_text[m_position] >= '0' && m_text[m_position] <= '9') {
            value = value * 10 + (m_text[m_position] - '0');
            // The 64-bit accumulator lets this check catch a value past INT32_MAX before it is
            // stored, so "2147483648" fails quietly.
            if (value > INT32_MAX)
                return FailQuietly();
            ++m_position;
        }
        if (m_position == start)
            return FailQuietly();
        // In "200 OK" the following space is skipped, which leaves "OK". In "204\r\n" the CR is
        // left in place for TakeLine.
        status = static_cast<int32_t>(value);
        // The one character that separates the status from the reason.
        if (m_position < m_length && m_text[m_position] != '\r')
            ++m_position;
        return true;
    }

    bool ParseHeaders(ClsHttpHeaderList& headers)
    {
        while (!AtEnd()) {
            SkipBlanks();
            size_t lineEnd = FindText("\r\n", m_position);
            // The colon must come before the end of this line. A line without one, such as a blank
            // line, stops parsing with "Could not find ':'".
            const void* colon = memchr(m_text + m_position, ':', lineEnd - m_position);
            if (!colon)
                return FailMissing(":");
            ClsHttpHeader header;
            // The name keeps any blanks that stand before the colon; only the blanks before the
            // name were skipped.
            header.name = Take(static_cast<size_t>(static_cast<const char*>(colon) - m_text));
            ++m_position;
            SkipBlanks();
            header.value = TakeLine();
            // The raw value is kept and also split, so the caller receives both forms.
            SplitParameters(header.value, header.parameters);
            headers.Append(std::move(header));
        }
        return true;
    }

    bool ParseTarget(const ClsString& method, ClsHttpRequestParts& parts)
    {
        size_t space = FindAny(" ");
        size_t separator = FindAny("/?#");
        size_t schemeEnd = FindText("://", m_position);
        bool hasAuthority = false;
        if (schemeEnd < space && schemeEnd < separator) {
            parts.scheme = Take(schemeEnd);
            m_position += 3;
            hasAuthority = true;
        } else if (method == "CONNECT") {
            // A CONNECT target is a bare authority such as "h:443".
            hasAuthority = true;
        } else if (m_position < m_length && m_text[m_position] == '*'
                   && (m_position + 1 == m_length || m_text[m_position + 1] == ' ')) {
            // Only an asterisk followed by a space or the end counts as this target; "*x" is left
            // unparsed and fails at the final space check.
            parts.path = "*";
            ++m_position;
        }
        if (hasAuthority && !ParseAuthority(parts))
            return false;
        // The path runs to '?', '#' or a space and is percent-decoded. A target may also begin at
        // '?' with no path.
        if (m_position < m_length && m_text[m_position] == '/')
            parts.path = PercentDecode(Take(FindAny("?# ")));
        if (m_position < m_length && m_text[m_position] == '?') {
            ++m_position;
            size_t queryEnd = FindAny("# ");
            // Each pair needs an '='. Names are kept raw and values are decoded, so "?a=1&b=%20x"
            // gives (a, "1") and (b, " x"). A trailing '&' is stepped over, which brings the
            // position to the end of the query and ends the loop.
            while (m_position < queryEnd) {
                size_t pairEnd = FindAny("&", queryEnd);
                const void* equals = memchr(m_text + m_position, '=', pairEnd - m_position);
                if (!equals)
                    return FailMissing("=");
                ClsHttpPair pair;
                pair.name = Take(static_cast<size_t>(static_cast<const char*>(equals) - m_text));
                ++m_position;
                pair.value = PercentDecode(Take(pairEnd));
                parts.queryParameters.Append(std::move(pair));
                if (m_position < queryEnd)
                    ++m_position;
            }
        }
        if (m_position < m_length && m_text[m_position] == '#') {
            ++m_position;
            // The fragment is kept raw, up to the space.
            parts.fragment = Take(FindAny(" "));
        }
        // The target must be followed by a space and then the version, so "GET /x" with nothing
        // after it fails here.
        if (m_position >= m_length)
            return Fail("End of statement reached");
        if (m_text[m_position] != ' ')
            return Fail("Could not find expected token");
        ++m_position;
        return true;
    }

    bool Fail(const char* message)
    {
        m_failed = true;
        m_error.Format("Error on line %d, %s", m_line, message);
        return false;
    }

private:
    // A status line without a status: the error text stays empty.
    bool FailQuietly()
    {
        m_failed = true;
        return false;
    }

    bool FailMissing(const char* delimiter)
    {
        m_failed = true;
        m_error.Format("Error on line %d, %s '%s'", m_line, "Could not find", delimiter);
        return false;
    }

    bool FailAuthority(const char* message, size_t from)
    {
        m_failed = true;
        // The message quotes everything from the start of the authority to the end of the head,
        // not only the authority.
        ClsString rest = ClsString::FromBytes(m_text + from, m_length - from);
        m_error.Format("Error on line %d, %s '%s'", m_line, message, rest.Text());
        return false;
    }

    bool ParseAuthority(ClsHttpRequestParts& parts)
    {
        size_t start = m_position;
        size_t end = FindAny("/?# ");
        size_t portStart = end;
        if (start < end && m_text[start] == '[') {
            const void* close = memchr(m_text + start, ']', end - start);
            if (!close)
                return FailAuthority("Invalid IPv6 authority", start);
            size_t closeAt = static_cast<size_t>(static_cast<const char*>(close) - m_text);
            ClsString inside = ClsString::FromBytes(m_text + start + 1, closeAt - start - 1);
            ClsString normalised;
            // The text inside the brackets must hold ':' and no '%', so scoped addresses are
            // refused, and it must convert as a numeric address. The normalised text is used only
            // for this check: the host keeps the bracket contents as written, so "[0:0::1]" gives
            // the host "0:0::1".
            if (inside.FindText(":") < 0 || inside.FindText("%") >= 0 || !ResolveHostToText(inside, normalised))
                return FailAuthority("Invalid IPv6 address", start);
            size_t after = closeAt + 1;
            // After ']' only ":port" may follow before the path, so "[::1]x" is refused.
            if (after < end) {
                if (m_text[after] != ':')
                    return FailAuthority("Invalid authority", start);
                portStart = after + 1;
            }
            parts.host = inside;
        } else {
            // The first ':' splits the host from the port, so "a:b:c" gives the host "a" and a
            // port "b:c", which then fails the digit check.
            const void* colon = memchr(m_text + start, ':', end - start);
            size_t hostEnd = colon ? static_cast<size_t>(static_cast<const char*>(colon) - m_text) : end;
            if (colon)
                portStart = hostEnd + 1;
            parts.host = ClsString::FromBytes(m_text + start, hostEnd - start);
        }
        if (parts.host.IsEmpty())
            return FailAuthority("Empty host", start);
        // A port is parsed when bytes follow the colon or when a colon ends the authority; the
        // second case, as in "h:/", has no digits and fails. Without a colon, portStart equals end
        // and the byte before it is not ':'.
        if (portStart <= end && (portStart < end || m_text[portStart - 1] == ':')) {
            uint32_t value = 0;
            bool valid = portStart < end;
            for (size_t i = portStart; i < end && valid; ++i) {
                char c = m_text[i];
                // Each digit must keep the value at most 65535, so "65536" stops as invalid. "0"
                // passes the loop but is refused below.
                valid = c >= '0' && c <= '9' && (value = value * 10 + static_cast<uint32_t>(c - '0')) <= 65535;
            }
            if (!valid || value == 0)
                return FailAuthority("Invalid port", start);
            // The port is stored as text, exactly as written, so "080" keeps its leading zero.
            parts.port = ClsString::FromBytes(m_text + portStart, end - portStart);
        }
        m_position = end;
        return true;
    }

    // A header value's parameters: name=value pairs and plain values, separated by ","
    // or ";". Each piece loses the blanks around it.
    static void SplitParameters(const ClsString& value, ClsList<ClsHttpPair>& parameters)
    {
        const char* text = value.Text();
        size_t length = value.Length();
        size_t position = 0;
        ClsString pendingName;
        // "text/html; charset=utf-8" gives ("", "text/html") and ("charset", "utf-8").
        while (position < length) {
            while (position < length && (text[position] == ' ' || text[position] == '\t'))
                ++position;
            size_t end = position;
            while (end < length && !strchr("=,;", text[end]))
                ++end;
            size_t pieceEnd = end;
            while (pieceEnd > position && (text[pieceEnd - 1] == ' ' || text[pieceEnd - 1] == '\t'))
                --pieceEnd;
            ClsString piece = ClsString::FromBytes(text + position, pieceEnd - position);
            // A piece that ends at '=' becomes the name for the next piece. Any other delimiter or
            // the end closes a pair, and empty pieces are dropped, so "a=,b" yields only ("",
            // "b").
            if (end < length && text[end] == '=') {
                pendingName = piece;
            } else {
                if (piece.HasText())
                    parameters.Append(ClsHttpPair{pendingName, piece});
                pendingName.Clear();
            }
            position = end < length ? end + 1 : end;
        }
    }

    const char* m_text;
    size_t m_length;
    size_t m_position = 0;
    bool m_failed = false;
    ClsString m_error;
    int m_line = 1; // heads are parsed as one statement
};

} // namespace

bool IsHttpToken(const ClsString& text)
{
    const char* bytes = text.Text();
    size_t length = text.Length();
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The test on c keeps strchr from matching its own terminator, so a NUL byte is never a
        // token byte.
        if (!IsAlphaNumeric(c) && !(c && strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

ClsString PercentEncode(const ClsString& text)
{
    ClsString out;
    const char* bytes = text.Text();
    size_t length = text.Length();
    // Three bytes for each input byte is the most that an escaped string can need.
    out.Allocate(length * 3);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (IsUnreserved(c))
            out.AppendBytes(bytes + i, 1);
        else
            AppendEscaped(out, c);
    }
    return out;
}

ClsString PercentDecode(const ClsString& text)
{
    ClsString out;
    const char* bytes = text.Text();
    size_t length = text.Length();
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        // A '%' needs two more bytes inside the text. A '%' in either of the last two places is
        // copied as it is, so "a%2" stays whole, and so is a '%' followed by non-hex digits.
        if (bytes[i] != '%' || i + 2 >= length)
            continue;
        int high = HexValue(static_cast<unsigned char>(bytes[i + 1]));
        int low = HexValue(static_cast<unsigned char>(bytes[i + 2]));
        if (high < 0 || low < 0)
            continue;
        // The bytes since the last escape are copied as one run before the decoded byte: "a%2Fb"
        // gives "a", then "/", and then, after the loop, "b".
        out.AppendBytes(bytes + runStart, i - runStart);
        char decoded = static_cast<char>(high * 16 + low);
        out.AppendBytes(&decoded, 1);
        i += 2;
        runStart = i + 1;
    }
    out.AppendBytes(bytes + runStart, length - runStart);
    return out;
}

ClsString HttpAuthority(const ClsString& host, const ClsString& port)
{
    ClsString authority;
    if (host.FindText(":") >= 0) {
        authority = "[";
        authority.Append(host);
        authority.AppendText("]");
    } else {
        authority = host;
    }
    if (port.HasText()) {
        authority.AppendText(":");
        authority.Append(port);
    }
    return authority;
}

bool IsWritableTarget(const ClsHttpRequestParts& parts)
{
    const ClsString& target = parts.target;
    // An empty target means the structured parts are written instead.
    if (target.IsEmpty())
        return true;
    const char* bytes = target.Text();
    size_t length = target.Length();
    if (bytes[0] != '/' || !IsVisibleText(bytes, length, "#"))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '%'
            && (i + 2 >= length || HexValue(static_cast<unsigned char>(bytes[i + 1])) < 0
                || HexValue(static_cast<unsigned char>(bytes[i + 2])) < 0))
            return false;
    }
    // A set target replaces the path, query parameters and fragment, so setting any of these as
    // well makes the request unwritable.
    return parts.path.IsEmpty() && parts.queryParameters.IsEmpty() && parts.fragment.IsEmpty();
}

bool WriteRequestHead(const ClsHttpRequest& request, ClsString& text)
{
    const ClsHttpRequestParts& parts = request.parts;
    if (!IsWritableTarget(parts))
        return false;
    // Nothing the caller gave may end the request line or a header early.
    int64_t queryAt = parts.path.FindText("?");
    size_t pathLength = queryAt < 0 ? parts.path.Length() : static_cast<size_t>(queryAt);
    const char* query = parts.path.Text() + pathLength;
    size_t queryLength = parts.path.Length() - pathLength;
    // The host may not hold '[' or ']' because HttpAuthority adds the brackets itself when the
    // host holds ':'.
    if (!IsHttpToken(request.method) || !IsVisibleText(request.version, "") || !IsVisibleText(parts.scheme, ":/?#@")
        || !IsVisibleText(parts.host, "/?#@[]") || !IsVisibleText(parts.port, "") || !AreWritableHeaders(request.headers)
        || !IsVisibleText(query, queryLength, "#"))
        return false;
    // IsVisibleText has already let through only visible bytes; this loop narrows the port to
    // digits.
    for (const char* c = parts.port.Text(); *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    for (const ClsHttpPair& parameter : parts.queryParameters) {
        // Names are written raw, so they may not hold the bytes that end or split a pair; values
        // are percent-encoded instead.
        if (!IsVisibleText(parameter.name, "#&="))
            return false;
    }

    ClsString out;
    out.Append(request.method);
    out.AppendBytes(" ", 1);
    if (parts.target.HasText()) {
        out.Append(parts.target);
    } else {
        // The scheme and authority are written only when a scheme or a port is set. A host on its
        // own gives a line that starts with the path, and the host travels in the Host header.
        if (parts.scheme.HasText() || parts.port.HasText()) {
            if (parts.scheme.HasText()) {
                out.Append(parts.scheme);
                out.AppendBytes("://", 3);
            }
            out.Append(HttpAuthority(parts.host, parts.port));
        }
        const char* path = parts.path.Text();
        for (size_t i = 0; i < pathLength; ++i) {
            auto c = static_cast<unsigned char>(path[i]);
            // '/' stays literal so that the path segments survive, while a space in "/a b" becomes
            // "%20".
            if (IsUnreserved(c) || c == '/')
                out.AppendBytes(path + i, 1);
            else
                AppendEscaped(out, c);
        }
        out.AppendBytes(query, queryLength);
        bool first = true;
        for (const ClsHttpPair& parameter : parts.queryParameters) {
            // The first parameter is joined by '?' when the path had none, by '&' after a query
            // that holds text, and by nothing when the path ends in a lone '?'. So "/a" gives
            // "/a?b=2", "/a?x=1" gives "/a?x=1&b=2", and "/a?" gives "/a?b=2".
            if (!first)
                out.AppendBytes("&", 1);
            else if (queryAt < 0)
                out.AppendBytes("?", 1);
            else if (queryLength > 1)
                out.AppendBytes("&", 1);
            first = false;
            out.Append(parameter.name);
            out.AppendBytes("=", 1);
            out.Append(PercentEncode(parameter.value));
        }
    }
    out.AppendBytes(" ", 1);
    out.Append(request.version);
    out.AppendBytes("\r\n", 2);
    // A Host header is built from the host and port only when the caller has not set one.
    if (parts.host.HasText() && !FindHttpHeader(request.headers, "Host")) {
        out.AppendBytes("Host: ", 6);
        out.Append(HttpAuthority(parts.host, parts.port));
        out.AppendBytes("\r\n", 2);
    }
    AppendHeaders(request.headers, out);
    out.AppendBytes("\r\n", 2);
    // The output changes only here, so after any refusal above, text keeps its old contents.
    text.Swap(out);
    return true;
}

bool WriteResponseHead(const ClsHttpResponse& response, ClsString& text)
{
    if (!IsVisibleText(response.protocol, "") || !IsFieldText(response.reason) || !AreWritableHeaders(response.headers))
        return false;
    ClsString out;
    out.Append(response.protocol);
    ClsString status;
    // The status is written as a number between single spaces; the reason may hold spaces but not
    // the bytes that end a line.
    status.Format(" %d ", response.status);
    out.Append(status);
    out.Append(response.reason);
    out.AppendBytes("\r\n", 2);
    AppendHeaders(response.headers, out);
    out.AppendBytes("\r\n", 2);
    text.Swap(out);
    return true;
}

bool ParseResponseHead(const ClsString& text, ClsHttpResponse& response, ClsString& error)
{
    if (text.IsEmpty())
        return true;
    HeadParser parser(text);
    // Unlike a request, a response may have blanks before its protocol, and they are skipped.
    parser.SkipBlanks();
    // A protocol with no space after it fails with "Could not find ' '". A missing or overlong
    // status fails with an empty error text.
    bool ok = parser.TakeUntilRequired(' ', response.protocol) && parser.ParseStatus(response.status);
    if (ok) {
        parser.SkipBlanks();
        response.reason = parser.TakeLine();
        ok = parser.ParseHeaders(response.headers);
    }
    if (!ok)
        error = parser.Error();
    return ok;
}

bool ParseRequestHead(const ClsString& text, ClsHttpRequest& request, ClsString& error)
{
    if (text.IsEmpty())
        return true;
    HeadParser parser(text);
    // The version is the rest of the request line, after the space that ends the target.
    bool ok = parser.TakeUntilRequired(' ', request.method) && parser.ParseTarget(request.method, request.parts);
    if (ok) {
        request.version = parser.TakeLine();
        ok = parser.ParseHeaders(request.headers);
    }
    if (!ok)
        error = parser.Error();
    return ok;
}
