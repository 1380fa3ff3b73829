#pragma once
// An id-keyed cache of recently loaded or written data objects, each entry valid for a
// fixed lifetime after it was put. Loads that ask for it take objects from here instead
// of reading them and all their children again; an expired entry is dropped when a load
// meets it. Time is TickCount in whole seconds. Core thread only: no lock.

#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/TickCount.h"

#include <cstdint>
#include <utility>

template <typename T>
class ClsObjectCache {
public:
    explicit ClsObjectCache(int64_t lifetimeSeconds) : m_lifetime(lifetimeSeconds) {}
    ClsObjectCache(const ClsObjectCache&) = delete;
    ClsObjectCache& operator=(const ClsObjectCache&) = delete;

    static int64_t NowSeconds() { return static_cast<int64_t>(TickCount() / 1000); }

    // Enters or replaces the id's entry, valid until now + lifetime; false only when the
    // map cannot grow.
    bool Put(int64_t id, ClsPointer<T> object)
    {
        Entry* entry = m_entries.FindOrInsert(id);
        if (!entry)
            return false;
        entry->expiry = NowSeconds() + m_lifetime;
        entry->object = std::move(object);
        return true;
    }

    // The object when the id's entry has not expired. An expired entry is removed and
    // the answer is empty, as for an id the cache lacks.
    ClsPointer<T> Take(int64_t id)
    {
        Entry* entry = m_entries.Find(id);
        if (!entry)
            return ClsPointer<T>();
        if (NowSeconds() >= entry->expiry) {
            m_entries.Remove(id);
            return ClsPointer<T>();
        }
        return entry->object;
    }

    // Unlinks the id's entry and releases its object.
    void Remove(int64_t id) { m_entries.Remove(id); }
    void Clear() { m_entries.Clear(); }
    bool Contains(int64_t id) const { return m_entries.Contains(id); }
    uint64_t Count() const { return m_entries.Count(); }
    int64_t Lifetime() const { return m_lifetime; }

private:
    struct Entry {
        int64_t expiry = 0;
        ClsPointer<T> object;
    };

    int64_t m_lifetime;
    ClsMap<int64_t, Entry> m_entries;
};
