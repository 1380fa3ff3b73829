#pragma once
// Percent coding and the text form of HTTP heads: writing a request or response head
// from its record, and parsing a received head (without its final empty line) back
// into one. The HTTP connection uses these for every exchange.
//
// A head is only written when nothing in it can change the shape of the message:
// header and parameter names must be tokens, values may not hold CR, LF or NUL, and
// the request line may not hold spaces or control characters. Such a request is
// refused whole.

#include "net/ClsHttpRequest.h"

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
ClsString PercentEncode(const ClsString& text);
// "%" and two hexadecimal digits become that byte; anything else, "+" included, stays.
ClsString PercentDecode(const ClsString& text);

// Whether the request's address can be written: a target must begin with "/", hold
// only the bytes "!" to "~" without "#", have two hexadecimal digits after each "%",
// and come without path, query parameters or fragment.
bool IsWritableTarget(const ClsHttpRequestParts& parts);

// The request line, the Host header (unless one is set), the headers and the final
// empty line. False, with nothing written, when the request cannot be written safely.
bool WriteRequestHead(const ClsHttpRequest& request, ClsString& text);
// The status line, the headers and the final empty line; false for unsafe headers.
bool WriteResponseHead(const ClsHttpResponse& response, ClsString& text);

// Parse the head text into the record; on failure the error text describes the fault.
// An empty text succeeds and fills nothing.
bool ParseRequestHead(const ClsString& text, ClsHttpRequest& request, ClsString& error);
bool ParseResponseHead(const ClsString& text, ClsHttpResponse& response, ClsString& error);

// The authority of an address: the host (in brackets when it holds ":") and, when the
// port is not empty, ":" and the port.
ClsString HttpAuthority(const ClsString& host, const ClsString& port);
// Whether the text is an HTTP token (a header or method name): not empty, and only
// letters, digits and !#$%&'*+-.^_`|~.
bool IsHttpToken(const ClsString& text);
