/*
 * Keeps the socket list as one function-local static, appending entries at the tail and unlinking
 * them from anywhere while keeping head, tail and count in step.
 */
#include "net/SocketList.h"

SocketList& TheSocketList()
{
    static SocketList list;
    return list;
}

SocketListEntry* AppendSocketEntry(ClsSocket* socket)
{
    SocketList& list = TheSocketList();
    auto* entry = new SocketListEntry;
    entry->socket = socket;
    entry->previous = list.tail;
    (list.tail ? list.tail->next : list.head) = entry;
    list.tail = entry;
    ++list.count;
    return entry;
}

SocketListEntry* RemoveSocketEntry(SocketListEntry* entry)
{
    SocketList& list = TheSocketList();
    // The successor is read before the delete, so a walk can go on from the returned entry.
    SocketListEntry* next = entry->next;
    (entry->previous ? entry->previous->next : list.head) = entry->next;
    (entry->next ? entry->next->previous : list.tail) = entry->previous;
    --list.count;
    delete entry;
    return next;
}
