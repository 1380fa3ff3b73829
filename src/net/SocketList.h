#pragma once
// The process-wide list of open sockets, in the order they got their handles. The
// socket poll pass and the readiness thread's rebuild walk it on the core thread. A
// closed socket only empties its entry; the poll pass unlinks empty entries, so a
// walk in progress never loses its place.

#include <cstdint>

class ClsSocket;

struct SocketListEntry {
    ClsSocket* socket = nullptr;
    SocketListEntry* next = nullptr;
    SocketListEntry* previous = nullptr;
    int16_t ready = 0; // poll events seen by the pass in progress
};

struct SocketList {
    SocketListEntry* head = nullptr;
    SocketListEntry* tail = nullptr;
    uint64_t count = 0;
};

SocketList& TheSocketList();
SocketListEntry* AppendSocketEntry(ClsSocket* socket);
// Unlinks and frees an entry; returns the one that followed it.
SocketListEntry* RemoveSocketEntry(SocketListEntry* entry);
