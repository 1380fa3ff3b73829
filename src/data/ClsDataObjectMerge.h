#pragma once
// The merge of two containers of one table's objects, shared by ClsDataObjectSet and
// ClsDataObjectList: local is the container merged into, incoming the other one. Both
// are walked as containers of ClsPointer<T>; an empty pointer reads as the default
// object (id 0) and is never written.

#include "data/ClsDataObject.h"
#include "data/ClsStatementCache.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"

#include <cstdint>

namespace DataObjectDetail {

// Hands each element of a server reply to read(const ClsJson&) -> bool: the entries of
// an array in order, or the value itself; each element is emptied once read. False as
// soon as read refuses one.
template <typename F>
bool ForEachReplyElement(ClsJson& reply, F&& read)
{
    if (!reply.IsArray())
        return read(reply);
    for (uint64_t index = 0; index < reply.Size(); ++index) {
        ClsJson& element = reply.ElementRef(index);
        if (!read(element))
            return false;
        element.SetNull();
    }
    return true;
}

// The same over a reply text, each element handed over as soon as it is parsed; an
// unreadable text fails without a log line.
template <typename F>
bool ForEachReplyElement(const ClsString& body, F&& read)
{
    ClsJsonParser parser;
    ClsString error;
    return parser.ParseEach(body, [&](ClsJson& element) { return read(element); }, error);
}

template <typename T, typename F>
void Visit(const ClsMap<int64_t, ClsPointer<T>>& set, F&& fn)
{
    set.ForEach([&](const int64_t&, const ClsPointer<T>& object) { return fn(object); });
}

template <typename T, typename F>
void Visit(const ClsList<ClsPointer<T>>& list, F&& fn)
{
    for (const ClsPointer<T>& object : list) {
        if (!fn(object))
            return;
    }
}

template <typename T, typename Container>
ClsMap<int64_t, ClsPointer<T>> ById(const Container& container)
{
    ClsMap<int64_t, ClsPointer<T>> map;
    Visit<T>(container, [&](const ClsPointer<T>& object) {
        map.Set(object->id, object);
        return true;
    });
    return map;
}

// Every access check the merge would need, and at most kMergeMaxDeletions deletions.
template <typename T, typename Local, typename Incoming>
bool CanMerge(const Local& local, const Incoming& incoming, int32_t flags)
{
    const ClsMap<int64_t, ClsPointer<T>> incomingIds = ById<T>(incoming);
    bool ok = true;
    int32_t deletions = 0;
    Visit<T>(local, [&](const ClsPointer<T>& object) {
        if (incomingIds.Contains(object->id)) {
            if (flags & kMergeUpdate)
                ok = object->CanUpdate();
        } else if (flags & kMergeDelete) {
            ++deletions;
            ok = object->CanDelete() && deletions <= kMergeMaxDeletions;
        }
        return ok;
    });
    if (!ok)
        return false;
    const ClsMap<int64_t, ClsPointer<T>> localIds = ById<T>(local);
    Visit<T>(incoming, [&](const ClsPointer<T>& object) {
        if (localIds.Contains(object->id)) {
            if (flags & kMergeUpdate)
                ok = object->CanUpdate();
        } else if (flags & kMergeInsert) {
            ok = object->CanInsert();
        }
        return ok;
    });
    return ok;
}

// One nested transaction: deletions (flag 4), then per incoming object a save over the
// local one (flag 2) or an insert (flag 1). The first failure rolls everything back.
// With repeatedIds (lists) an inserted object joins the local side, so that a later
// incoming object with its id is saved over it. Neither container changes.
template <typename T, typename Local, typename Incoming>
bool Merge(const Local& local, const Incoming& incoming, int32_t flags, bool repeatedIds)
{
    // Declared before the transaction, so that its statements are finalized after it ends.
    ClsStatementCache statements;
    if (!BeginTransaction())
        return false;
    bool ok = true;
    if (flags & kMergeDelete) {
        const ClsMap<int64_t, ClsPointer<T>> incomingIds = ById<T>(incoming);
        Visit<T>(local, [&](const ClsPointer<T>& object) {
            if (object && !incomingIds.Contains(object->id))
                ok = object->Remove();
            return ok;
        });
    }
    if (ok) {
        ClsMap<int64_t, ClsPointer<T>> localIds = ById<T>(local);
        Visit<T>(incoming, [&](const ClsPointer<T>& object) {
            if (!object)
                return true;
            if (ClsPointer<T>* existing = localIds.Find(object->id)) {
                if (flags & kMergeUpdate)
                    ok = (*existing)->SaveIfChanged(*object);
            } else if (flags & kMergeInsert) {
                ok = object->Insert();
                if (ok && repeatedIds)
                    localIds.Set(object->id, object);
            }
            return ok;
        });
    }
    if (!ok) {
        RollbackTransaction();
        return false;
    }
    return CommitTransaction();
}

} // namespace DataObjectDetail
