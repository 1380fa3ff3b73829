#include "net/ClsHttpRequest.h"

#include "net/HttpHead.h"
#include "net/SocketAddress.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr const char kHttpsPrefix[] = "https://";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAuthorityCharacter(char c)
{
    // Characters allowed in an unbracketed authority; "@" is absent, so user information is
    // refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.' || c == ':';
}

// Decimal digits (leading zeros allowed) with a value from 1 to 65535.
bool IsValidPort(const char* text, size_t length)
{
    if (length == 0)
        return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checking inside the loop stops before value can overflow on long digit strings: "65536"
        // fails at its last digit, while "08080" gives 8080.
        if (value > 65535)
            return false;
    }
    // Port 0 is refused.
    return value >= 1;
}

// Splits an authority into host and port text; false when it is malformed.
bool ParseUrlAuthority(const char* authority, size_t length, ClsString& host, ClsString& port)
{
    if (length == 0)
        return false;
    size_t hostEnd = 0;
    size_t portStart = length;
    // A bracketed IPv6 address: "[::1]:8443" gives host "::1" and port "8443".
    if (authority[0] == '[') {
        const char* close = static_cast<const char*>(memchr(authority, ']', length));
        // Refuses a missing "]" and empty brackets "[]".
        if (!close || close == authority + 1)
            return false;
        ClsString inside = ClsString::FromBytes(authority + 1, static_cast<size_t>(close - authority - 1));
        ClsString normalised;
        // The inside needs a colon, no "%" zone, and must be accepted by ResolveHostToText; its
        // normalised text is unused, so the host keeps the text as written.
        if (inside.FindText(":") < 0 || inside.FindText("%") >= 0 || !ResolveHostToText(inside, normalised))
            return false;
        host = inside;
        size_t after = static_cast<size_t>(close - authority) + 1;
        // Only a ":port" may follow the closing bracket.
        if (after < length) {
            if (authority[after] != ':')
                return false;
            portStart = after + 1;
        }
    } else {
        int colons = 0;
        for (size_t i = 0; i < length; ++i) {
            if (!IsAuthorityCharacter(authority[i]))
                return false;
            if (authority[i] == ':') {
                // More than one colon outside brackets is refused, so a bare IPv6 address must be
                // bracketed.
                if (++colons > 1)
                    return false;
                hostEnd = i;
                portStart = i + 1;
            }
        }
        if (colons == 0)
            hostEnd = length;
        // An empty host, as in ":443", is refused.
        if (hostEnd == 0)
            return false;
        host = ClsString::FromBytes(authority, hostEnd);
    }
    // A port is checked when text follows the colon or when the authority ends in a colon, so
    // "host:" fails in IsValidPort with length 0; no colon leaves port untouched.
    if (portStart < length || (portStart == length && portStart > 0 && authority[portStart - 1] == ':')) {
        if (!IsValidPort(authority + portStart, length - portStart))
            return false;
        port = ClsString::FromBytes(authority + portStart, length - portStart);
    }
    return true;
}

} // namespace

const ClsHttpHeader* FindHttpHeader(const ClsHttpHeaderList& headers, const ClsString& name)
{
    for (const ClsHttpHeader& header : headers) {
        // Comparing lengths first skips strcasecmp for names that cannot match.
        if (header.name.Length() == name.Length() && strcasecmp(header.name.Text(), name.Text()) == 0)
            return &header;
    }
    return nullptr;
}

void ClsHttpRequestParts::Swap(ClsHttpRequestParts& other) noexcept
{
    scheme.Swap(other.scheme);
    host.Swap(other.host);
    port.Swap(other.port);
    path.Swap(other.path);
    target.Swap(other.target);
    queryParameters.Swap(other.queryParameters);
    fragment.Swap(other.fragment);
}

void ClsHttpRequest::Swap(ClsHttpRequest& other) noexcept
{
    headers.Swap(other.headers);
    method.Swap(other.method);
    parts.Swap(other.parts);
    version.Swap(other.version);
}

void ClsHttpResponse::Swap(ClsHttpResponse& other) noexcept
{
    headers.Swap(other.headers);
    protocol.Swap(other.protocol);
    // status is a plain integer, exchanged by hand.
    int32_t status_ = status;
    status = other.status;
    other.status = status_;
    reason.Swap(other.reason);
}

bool ClsHttpResponse::FindHeader(const ClsString& name, ClsString& value) const
{
    const ClsHttpHeader* header = FindHttpHeader(headers, name);
    if (!header)
        return false;
    value = header->value;
    return true;
}

bool ClsHttpRequest::FindHeader(const ClsString& name, ClsString& value) const
{
    const ClsHttpHeader* header = FindHttpHeader(headers, name);
    if (!header)
        return false;
    value = header->value;
    return true;
}

bool ClsHttpRequest::SetUrl(const ClsString& url)
{
    const char* text = url.Text();
    size_t length = url.Length();
    // Refuses text with an embedded NUL, anything not starting with the exact lower-case prefix,
    // and any "#".
    if (strlen(text) != length || strncmp(text, kHttpsPrefix, sizeof kHttpsPrefix - 1) != 0
        || memchr(text, '#', length))
        return false;
    const char* authority = text + sizeof kHttpsPrefix - 1;
    const char* end = text + length;
    const char* authorityEnd = authority;
    // The authority ends at the first "/" or "?", or at the end of the text.
    while (authorityEnd < end && *authorityEnd != '/' && *authorityEnd != '?')
        ++authorityEnd;
    ClsHttpRequestParts candidate;
    if (!ParseUrlAuthority(authority, static_cast<size_t>(authorityEnd - authority), candidate.host, candidate.port))
        return false;
    candidate.scheme = "https";
    if (authorityEnd == end || *authorityEnd != '/')
        candidate.target = "/";
    candidate.target.AppendBytes(authorityEnd, static_cast<size_t>(end - authorityEnd));
    if (!IsWritableTarget(candidate))
        return false;
    // Swapping in the whole candidate also clears any path, query parameters and fragment set
    // earlier; after any refusal above the request is untouched.
    parts.Swap(candidate);
    return true;
}

void ClsHttpRequest::AddQueryParameter(const ClsString& name, const ClsString& value)
{
    parts.queryParameters.Append(ClsHttpPair{name, value});
}

void ClsHttpRequest::AddHeader(const ClsHttpHeader& header)
{
    headers.Append(header);
}

void ClsHttpRequest::AppendHeader(const ClsString& name, const ClsString& value)
{
    headers.Append(ClsHttpHeader{name, value, {}});
}

void ClsHttpRequest::SetHeader(const ClsString& name, const ClsString& value)
{
    for (ClsHttpHeader& header : headers) {
        // Exact, case-sensitive match, unlike FindHeader.
        if (header.name == name) {
            header.value = value;
            header.parameters.Clear();
            return;
        }
    }
    AppendHeader(name, value);
}

void ClsHttpRequest::SetHeaderParameter(const ClsString& headerName, const ClsString& parameterName,
                                        const ClsString& value)
{
    if (parameterName.IsEmpty()) {
        SetHeader(headerName, value);
        return;
    }
    for (ClsHttpHeader& header : headers) {
        if (header.name != headerName)
            continue;
        // A header that carries parameters keeps an empty value.
        header.value.Clear();
        for (ClsHttpPair& parameter : header.parameters) {
            if (parameter.name == parameterName) {
                parameter.value = value;
                return;
            }
        }
        header.parameters.Append(ClsHttpPair{parameterName, value});
        return;
    }
    // No header of that name: a new one with just this parameter.
    ClsHttpHeader header{headerName, ClsString(), {}};
    header.parameters.Append(ClsHttpPair{parameterName, value});
    headers.Append(header);
}
