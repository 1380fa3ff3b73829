#pragma once
// Numeric socket addresses as text, and the name resolution that connects use. Only
// numeric addresses pass ResolveSocketAddress; names are looked up by the resolver,
// which tests can replace to give a host several addresses.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>
#include <sys/socket.h>

// One resolved address of a host, in the order the resolver gave it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int Family() const { return storage.ss_family; }
};

// IPv4 dotted text; IPv6 text with "%" and the scope id when it is not 0; an IPv4-mapped
// IPv6 address as IPv4 text. "" for any other family or a failed conversion.
ClsString SocketAddressToText(const sockaddr* address);
// The port of an IPv4 or IPv6 address in host order (0 for other families).
uint16_t SocketAddressPort(const sockaddr* address);

// Numeric address and port to a socket address (zeroed first); no name is looked up.
// False for empty text, text with an embedded NUL or anything getaddrinfo refuses.
bool ResolveSocketAddress(const ClsString& text, uint16_t port, sockaddr_storage& out);
// Checks and normalises a numeric address; true when the text obtained is not empty.
bool ResolveHostToText(const ClsString& text, ClsString& out);

// Resolves a host name for a stream connection: every address, in the resolver's
// order. False when nothing was found.
using HostResolver = bool (*)(const char* host, uint16_t port, ClsList<SocketAddress>& addresses);
bool ResolveHost(const char* host, uint16_t port, ClsList<SocketAddress>& addresses);
// Replaces the resolver (null restores getaddrinfo). For tests.
void SetHostResolver(HostResolver resolver);
