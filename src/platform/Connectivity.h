#pragma once
// Whether the internet looks reachable: some interface is up, is not the loopback, has
// an address, and carries a default route of the same address family. Nothing is sent;
// the answer comes from the interface list and the routing table of the process's
// network namespace, so it is cheap enough to ask every few seconds.

bool IsInternetAvailable();
