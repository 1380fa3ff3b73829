/*
 * Converts socket addresses to and from text with inet_ntop and getaddrinfo. Host-name lookups go
 * through a replaceable resolver, held in an atomic function pointer, which starts as the system
 * getaddrinfo lookup. ResolveSocketAddress accepts only numeric hosts and ports, and
 * ResolveHostToText uses it to check an address and normalise it by turning it back into text.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace {

bool SystemResolveHost(const char* host, uint16_t port, ClsList<SocketAddress>& addresses)
{
    // Eight bytes hold any 16-bit port in decimal: at most five digits and the terminator.
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list)
        return false;
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        // Entries larger than sockaddr_storage are skipped, so the result can be empty, and the
        // call false, even when getaddrinfo succeeded.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.Append(address);
    }
    freeaddrinfo(list);
    return !addresses.IsEmpty();
}

// The loads and stores are relaxed because only the pointer itself is shared.
std::atomic<HostResolver> g_resolver{SystemResolveHost};

bool IsMappedIpv4(const in6_addr& address)
{
    // The first twelve bytes are compared against the mapped-address prefix; the last four bytes
    // then hold the IPv4 address that is printed below.
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(address.s6_addr, prefix, sizeof prefix) == 0;
}

} // namespace

ClsString SocketAddressToText(const sockaddr* address)
{
    // 65 bytes exceed INET6_ADDRSTRLEN (46), so any IPv6 text fits.
    char text[65] = {};
    if (!address)
        return ClsString();
    if (address->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            return ClsString();
        return ClsString(text);
    }
    if (address->sa_family != AF_INET6)
        return ClsString();
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IsMappedIpv4(v6->sin6_addr)) {
        if (!inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text))
            return ClsString();
        return ClsString(text);
    }
    if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text))
        return ClsString();
    ClsString result(text);
    if (v6->sin6_scope_id != 0) {
        ClsString scope;
        // "%%" prints a literal percent sign, so scope 2 gives text such as "fe80::1%2".
        scope.Format("%%%u", static_cast<unsigned>(v6->sin6_scope_id));
        result.Append(scope);
    }
    return result;
}

uint16_t SocketAddressPort(const sockaddr* address)
{
    if (!address)
        return 0;
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

bool ResolveSocketAddress(const ClsString& text, uint16_t port, sockaddr_storage& out)
{
    memset(&out, 0, sizeof out);
    // A strlen that differs from Length means an embedded NUL, which would make getaddrinfo see a
    // shorter host.
    if (text.IsEmpty() || strlen(text.Text()) != text.Length())
        return false;
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    // Only the first entry's address is copied, so the socket type only narrows the list that
    // getaddrinfo returns.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(text.Text(), service, &hints, &list) != 0 || !list)
        return false;
    bool ok = list->ai_addrlen <= sizeof out;
    if (ok)
        memcpy(&out, list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);
    return ok;
}

bool ResolveHostToText(const ClsString& text, ClsString& out)
{
    sockaddr_storage address;
    // Port 0 is passed because only the address is turned back into text.
    if (!ResolveSocketAddress(text, 0, address))
        return false;
    out = SocketAddressToText(reinterpret_cast<const sockaddr*>(&address));
    return out.HasText();
}

bool ResolveHost(const char* host, uint16_t port, ClsList<SocketAddress>& addresses)
{
    return g_resolver.load(std::memory_order_relaxed)(host, port, addresses);
}

void SetHostResolver(HostResolver resolver)
{
    // A null resolver puts back the system lookup, so the pointer that is loaded is never null.
    g_resolver.store(resolver ? resolver : SystemResolveHost, std::memory_order_relaxed);
}
