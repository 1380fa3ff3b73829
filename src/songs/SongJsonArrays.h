#pragma once
// JSON arrays of a song's children: lists in order and id-keyed sets. A read builds the
// new objects aside and replaces the container's content only when the whole array was
// read, so a refused array leaves what was there.

#include "foundation/ClsJson.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/LogFile.h"

#include <cstdint>
#include <utility>

// The value must be an array or null (no elements); each element is read by T::ReadJson.
template <typename T>
bool ReadJsonList(ClsList<ClsPointer<T>>& list, const ClsJson& value)
{
    if (!value.IsArray() && !value.IsNull())
        return false;
    ClsList<ClsPointer<T>> read;
    for (uint64_t i = 0; i < value.Size(); ++i) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!object->ReadJson(value.Element(i)))
            return false;
        read.Append(std::move(object));
    }
    if (read.Count() > kContainerCopyWarningCount)
        LogPrintf("Warning list copy\n");
    list.Swap(read);
    return true;
}

// The same into an id-keyed map; an id met twice in the array (two elements without
// "id" both count as 0) refuses the array.
template <typename T>
bool ReadJsonIdMap(ClsMap<int64_t, ClsPointer<T>>& map, const ClsJson& value)
{
    if (!value.IsArray() && !value.IsNull())
        return false;
    ClsMap<int64_t, ClsPointer<T>> read;
    if (!read.ReserveNodes(value.Size()))
        return false;
    for (uint64_t i = 0; i < value.Size(); ++i) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!object->ReadJson(value.Element(i)))
            return false;
        int64_t key = object->id;
        const uint64_t hash = ClsMapKeyHash(key);
        if (!read.TryInsert(std::move(key), std::move(object), hash))
            return false; // the id is there already
    }
    if (read.Count() > kContainerCopyWarningCount)
        LogPrintf("Warning map copy\n");
    map.Swap(read);
    return true;
}

// An array of the map's objects in walk order, each by T::WriteJson; null when one fails.
template <typename T>
void WriteJsonIdMap(const ClsMap<int64_t, ClsPointer<T>>& map, ClsJson& array)
{
    array.SetNull();
    array.MakeArray(map.Count());
    uint64_t index = 0;
    bool ok = true;
    map.ForEach([&](const int64_t&, const ClsPointer<T>& object) {
        ok = object->WriteJson(array.ElementRef(index++));
        return ok;
    });
    if (!ok)
        array.SetNull();
}
