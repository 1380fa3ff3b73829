/*
 * Keeps the HTTPS and HTTP ports in file-scope variables, which default to 443 and 80, and on each
 * call splits the process-wide proxy text at its first colon.
 */
#include "net/HttpSettings.h"

#include "foundation/ProgramGlobals.h"

#include <cstdio>

namespace {

uint16_t g_httpsPort = 443;
uint16_t g_httpPort = 80;

} // namespace

ClsString HttpProxyHost()
{
    int64_t colon = g_proxyHost.FindText(":");
    return colon < 0 ? g_proxyHost : g_proxyHost.Left(static_cast<size_t>(colon));
}

int32_t HttpProxyPort()
{
    int64_t colon = g_proxyHost.FindText(":");
    int32_t port = 0;
    // A missing colon, or text after it that is not a number, gives 0; "proxy:8080" gives 8080.
    if (colon < 0 || sscanf(g_proxyHost.Text() + colon + 1, "%d", &port) != 1)
        return 0;
    return port;
}

uint16_t HttpsPort()
{
    return g_httpsPort;
}

uint16_t HttpPort()
{
    return g_httpPort;
}

void SetHttpPorts(uint16_t httpsPort, uint16_t httpPort)
{
    g_httpsPort = httpsPort ? httpsPort : 443;
    g_httpPort = httpPort ? httpPort : 80;
}
