#pragma once
// What every HTTP connection of the process shares: the proxy it goes through and the
// ports it connects to. The proxy comes from the process-wide proxy text that start-up
// writes once ("host:port", from the system proxy); the ports are 443 for HTTPS and 80
// for plain HTTP, and tests point them at a local server.

#include "foundation/ClsString.h"

#include <cstdint>

// The text before the first ":" of the proxy setting; empty when there is no proxy.
ClsString HttpProxyHost();
// The number after the ":" (0 when absent, which means 80).
int32_t HttpProxyPort();

uint16_t HttpsPort();
uint16_t HttpPort();
// Replaces both ports; 0 restores the default of that scheme.
void SetHttpPorts(uint16_t httpsPort, uint16_t httpPort);
