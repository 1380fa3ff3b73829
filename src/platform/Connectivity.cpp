/*
 * Judges whether the internet is reachable from two local sources: the interface list from
 * getifaddrs and the kernel routing tables read from /proc. For each address family,
 * UsableInterfaces collects the distinct names of interfaces that are running and not loopback.
 * The route reader then looks for an up default route through one of those names. IPv4 is tried
 * first, and IPv6 only when IPv4 gives no match. A failure to read a table counts as no route.
 */
#include "platform/Connectivity.h"

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

namespace {

// Interfaces that are up and running, not loopback, with an address that can reach
// beyond the link, for one family.
using InterfaceNames = ClsList<ClsString>;

bool Contains(const InterfaceNames& names, const char* name)
{
    for (const ClsString& entry : names)
        if (entry.EqualsText(name))
            return true;
    return false;
}

InterfaceNames UsableInterfaces(int family)
{
    InterfaceNames names;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the list comes back empty and the caller treats the family as unusable.
    if (getifaddrs(&list) != 0)
        return names;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family)
            continue;
        // Both IFF_UP and IFF_RUNNING must be set; either flag alone is not enough.
        if ((entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        if (family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            // Link-local (fe80::/10) and loopback addresses cannot reach beyond the link, so they
            // do not make an interface usable.
            if (IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_LOOPBACK(&address))
                continue;
        }
        // An interface with several addresses of the family is listed once.
        if (!Contains(names, entry->ifa_name))
            names.Append(ClsString(entry->ifa_name));
    }
    freeifaddrs(list);
    return names;
}

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex fields.
bool HasIpv4DefaultRoute(const InterfaceNames& interfaces)
{
    FILE* table = fopen("/proc/net/route", "re");
    if (!table)
        return false;
    bool found = false;
    char line[512];
    fgets(line, sizeof line, table); // the header
    while (!found && fgets(line, sizeof line, table)) {
        char name[IF_NAMESIZE + 1];
        unsigned destination, gateway, flags, mask;
        int refCount, use, metric;
        // %16s stops one byte short of name's size, leaving room for the NUL; lines that do not
        // yield all eight fields are skipped.
        if (sscanf(line, "%16s %x %x %x %d %d %d %x", name, &destination, &gateway, &flags, &refCount, &use, &metric, &mask) != 8)
            continue;
        // A default route has destination 0 and mask 0; it also needs RTF_UP and must run through
        // one of the usable interfaces.
        found = destination == 0 && mask == 0 && (flags & RTF_UP) && Contains(interfaces, name);
    }
    fclose(table);
    return found;
}

// /proc/net/ipv6_route: destination, prefix length, source, its length, next hop,
// metric, reference count, use, flags, interface.
bool HasIpv6DefaultRoute(const InterfaceNames& interfaces)
{
    FILE* table = fopen("/proc/net/ipv6_route", "re");
    if (!table)
        return false;
    bool found = false;
    char line[512];
    while (!found && fgets(line, sizeof line, table)) {
        char destination[33], source[33], nextHop[33], name[IF_NAMESIZE + 1];
        unsigned prefix, sourcePrefix, metric, refCount, use, flags;
        if (sscanf(line, "%32s %x %32s %x %32s %x %x %x %x %16s", destination, &prefix, source, &sourcePrefix,
                nextHop, &metric, &refCount, &use, &flags, name) != 10)
            continue;
        // A prefix length of 0 with a destination of 32 zero hex digits is ::/0; reject routes are
        // excluded, since they carry no traffic.
        found = prefix == 0 && strspn(destination, "0") == 32 && (flags & RTF_UP) && !(flags & RTF_REJECT)
            && Contains(interfaces, name);
    }
    fclose(table);
    return found;
}

} // namespace

bool IsInternetAvailable()
{
    InterfaceNames ipv4 = UsableInterfaces(AF_INET);
    // The IPv6 check runs only when IPv4 finds no usable default route.
    if (!ipv4.IsEmpty() && HasIpv4DefaultRoute(ipv4))
        return true;
    InterfaceNames ipv6 = UsableInterfaces(AF_INET6);
    return !ipv6.IsEmpty() && HasIpv6DefaultRoute(ipv6);
}
