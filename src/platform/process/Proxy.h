#pragma once
// The HTTP proxy the user's environment names: https_proxy/HTTPS_PROXY, then
// http_proxy/HTTP_PROXY, as URLs; no_proxy/NO_PROXY lists the hosts reached directly.
// Only host and port are taken: credentials in a proxy URL are never kept.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"
#include "platform/process/AppFolders.h"

#include <cstdint>

struct ClsProxySetting {
    ClsString host;    // empty: no proxy
    int32_t port = 0;  // 0: the HTTP default, 80
    ClsList<ClsString> noProxy; // lower-case host names or suffixes; "*" means every host
};

// Host and port of a proxy URL such as "http://user:secret@proxy.example:3128/",
// "proxy:8080" or "http://[::1]:3128". Schemes other than http and https are refused
// (a SOCKS proxy cannot carry our requests). False leaves host and port unchanged.
bool ParseProxyUrl(const char* text, ClsString& host, int32_t& port);

ClsProxySetting ProxyFromEnvironment(const EnvironmentLookup& environment);

// Whether a connection to host goes around the proxy.
bool ProxyBypassed(const ClsProxySetting& setting, const ClsString& host);

// The process-wide proxy, set once at start-up before any thread uses it.
const ClsProxySetting& ProcessProxy();
void SetProcessProxy(const ClsProxySetting& setting);
