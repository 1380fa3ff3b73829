#pragma once
// The records every HTTP user fills and reads: a request (method, address parts,
// headers) and a response (protocol, status, reason, headers). Callers fill requests
// and read responses; the HTTP connection writes and parses them (HttpHead.h). A header
// whose value is empty carries its content as parameters, so the signed-in user's
// cookie is the parameter "SESSIONID" of the header "Cookie".

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

struct ClsHttpPair {
    ClsString name;
    ClsString value;
};

struct ClsHttpHeader {
    ClsString name;
    ClsString value;
    ClsList<ClsHttpPair> parameters;
};

using ClsHttpHeaderList = ClsList<ClsHttpHeader>;

// The address of a request. A request either names a path (written percent-encoded up
// to its "?"; the query after it is written as it stands) with query parameters, or
// carries a complete target that is already encoded and written unchanged.
struct ClsHttpRequestParts {
    ClsString scheme; // "https", "http", or empty for the origin form
    ClsString host;   // a name or an address; an IPv6 address without brackets
    ClsString port;   // decimal text, empty for the scheme's default
    ClsString path;
    ClsString target;
    ClsList<ClsHttpPair> queryParameters;
    ClsString fragment; // filled by the request parser only; never written

    void Swap(ClsHttpRequestParts& other) noexcept;
};

class ClsHttpRequest {
public:
    ClsHttpHeaderList headers;
    ClsString method;
    ClsHttpRequestParts parts;
    ClsString version; // "HTTP/1.1"; the connection writes it before sending

    void Swap(ClsHttpRequest& other) noexcept;

    // Takes scheme, host, port and target from an "https://" address. Refused (and the
    // request left as it was): other schemes, a fragment, user information, an empty or
    // malformed host, a port outside 1 to 65535, a bracketed address with a zone, and a
    // target that could not be written as it stands. Method, headers and version stay.
    bool SetUrl(const ClsString& url);

    void AddQueryParameter(const ClsString& name, const ClsString& value);
    void AddHeader(const ClsHttpHeader& header);
    // Appends a header without parameters, also when one of that name exists.
    void AppendHeader(const ClsString& name, const ClsString& value);
    // Sets the value of the first header of exactly that name (dropping its parameters),
    // or appends one.
    void SetHeader(const ClsString& name, const ClsString& value);
    // Sets a parameter of the first header of exactly that name, whose value becomes
    // empty; an empty parameter name is SetHeader.
    void SetHeaderParameter(const ClsString& headerName, const ClsString& parameterName, const ClsString& value);
    void SetCookie(const ClsString& name, const ClsString& value)
    {
        SetHeaderParameter("Cookie", name, value);
    }
    // The value of the first header whose name matches ignoring case.
    bool FindHeader(const ClsString& name, ClsString& value) const;
};

class ClsHttpResponse {
public:
    ClsHttpHeaderList headers;
    ClsString protocol; // "HTTP/1.1"
    int32_t status = 0;
    ClsString reason;

    void Swap(ClsHttpResponse& other) noexcept;
    bool FindHeader(const ClsString& name, ClsString& value) const;
};

// The first header of a list whose name matches ignoring case, or null.
const ClsHttpHeader* FindHttpHeader(const ClsHttpHeaderList& headers, const ClsString& name);
