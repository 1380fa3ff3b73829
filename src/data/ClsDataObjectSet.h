#pragma once
// A set of one table's objects keyed by id (ClsMap of id to ClsPointer<T>), with an
// error text. The table's set class derives from ClsDataObjectSet<T> and implements
// Load with its SELECT, usually through LoadReplacing or LoadAdding; every other
// operation has its shape here:
// - LoadById (one object by id), LoadByIds (an IN list), Reload (again, the ids of
//   another set) all go through Load.
// - LoadFromParameters turns request parameters into a condition by the class's
//   ParameterFilters table (no table: parameters add no condition), lets
//   ApplyParameters add to it or set options, then loads; a refusal sets "Bad Request".
// - CanMerge checks access for a merge; Merge writes one in a nested transaction.
// - ReadJsonText fills the set from a server reply (an array of row objects, or one).
// Option flags of a class (for instance "all", "useCache") are bool members after the
// base, set by its ApplyParameters from parameters whose value is "true".
// Objects are shared through ClsPointer: one object may be held by several containers.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectMerge.h"
#include "data/ClsParameterFilter.h"
#include "data/ClsRecordset.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "foundation/LogFile.h"

#include <cstdint>
#include <utility>

template <typename T>
class ClsDataObjectSet : public ClsMap<int64_t, ClsPointer<T>> {
public:
    using Map = ClsMap<int64_t, ClsPointer<T>>;

    ClsDataObjectSet() = default;
    ClsDataObjectSet(const ClsDataObjectSet&) = default;
    ClsDataObjectSet& operator=(const ClsDataObjectSet&) = default;
    virtual ~ClsDataObjectSet() = default;

    // Loads the rows the condition selects (all rows for an empty one).
    virtual bool Load(const ClsSqlCondition& where)
    {
        (void)where;
        return false;
    }
    // "id = %lld": exactly one object gives true and the object; none gives "Not Found".
    // Meant for a fresh set.
    virtual bool LoadById(int64_t id, ClsPointer<T>& object);
    // "id IN (...)"; an empty list loads nothing and succeeds.
    virtual bool LoadByIds(const ClsList<int64_t>& ids);
    virtual bool LoadFromParameters(const ClsParameterList& parameters);
    // Loads the ids of the other set's objects into this one; an empty set loads nothing.
    // A set reloaded into itself is refreshed from its table.
    virtual bool Reload(const ClsDataObjectSet& other);
    // Adds conditions to where or sets options; the default accepts and changes nothing.
    virtual bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
    {
        (void)parameters;
        (void)where;
        return true;
    }
    // This set is the local side, other the incoming one (see kMergeInsert and friends).
    virtual bool CanMerge(const ClsDataObjectSet& other, int32_t flags)
    {
        return DataObjectDetail::CanMerge<T>(AsMap(), other.AsMap(), flags);
    }
    // Neither set changes in memory: callers that need the merged state load again.
    virtual bool Merge(const ClsDataObjectSet& other, int32_t flags)
    {
        return DataObjectDetail::Merge<T>(AsMap(), other.AsMap(), flags, false);
    }

    // Enters the object under its id, replacing one with that id.
    bool Add(const ClsPointer<T>& object) { return Map::Set(object->id, object); }
    // The object with that id, or an empty pointer.
    ClsPointer<T> ObjectById(int64_t id) const
    {
        ClsPointer<T>* found = Map::Find(id);
        return found ? *found : ClsPointer<T>();
    }
    // The ids of the objects held (an empty pointer counts as id 0), in walk order.
    ClsList<int64_t> Ids() const;

    // Adds the objects of a server reply: a JSON array of row objects, or one row object
    // standing for an array of one. Each element is read by a new object's ReadJson; an
    // element with id 0 is skipped, a reply object replaces a held one with its id. An
    // unreadable text or element, or one id twice in the reply, fails the whole reply and
    // leaves the set as it was.
    bool ReadJsonText(const ClsString& body);
    // The same for a parsed reply; the value's elements are emptied as they are read, so
    // that a large reply is not held twice.
    bool ReadJsonValue(ClsJson& reply);

    const ClsString& ErrorText() const { return m_errorText; }
    void SetErrorText(const ClsString& text) { m_errorText = text; }

protected:
    // The request parameters the class's load understands; null when it has no
    // parameter conditions of its own.
    virtual const ClsParameterFilter* ParameterFilters() const { return nullptr; }

    // The replacing shape of Load: the rows go into a working set (a repeated id keeps
    // the last row); only when the query ends without error does the working set
    // replace this set's content, and the error text is emptied. read(ClsRecordset&, T&)
    // fills an object from a row (T::ReadRow for most classes).
    template <typename F>
    bool LoadReplacing(const ClsString& select, const ClsSqlCondition& where, F&& read);
    // The adding shape: each row's object enters this set as it is read, replacing an
    // object with the same id; the set is not emptied first.
    template <typename F>
    bool LoadAdding(const ClsString& select, const ClsSqlCondition& where, F&& read);
    // The same with T::ReadRow.
    bool LoadReplacing(const ClsString& select, const ClsSqlCondition& where)
    {
        return LoadReplacing(select, where, [](ClsRecordset& row, T& object) { return object.ReadRow(row); });
    }
    bool LoadAdding(const ClsString& select, const ClsSqlCondition& where)
    {
        return LoadAdding(select, where, [](ClsRecordset& row, T& object) { return object.ReadRow(row); });
    }

    const Map& AsMap() const { return *this; }

private:
    // ReadJsonText and ReadJsonValue over a reply text or a parsed reply.
    template <typename Reply>
    bool ReadReply(Reply& reply);

    ClsString m_errorText;
};

template <typename T>
ClsList<int64_t> ClsDataObjectSet<T>::Ids() const
{
    ClsList<int64_t> ids;
    Map::ForEach([&](const int64_t&, const ClsPointer<T>& object) { ids.Append(object->id); });
    return ids;
}

template <typename T>
bool ClsDataObjectSet<T>::ReadJsonText(const ClsString& body)
{
    return ReadReply(body);
}

template <typename T>
bool ClsDataObjectSet<T>::ReadJsonValue(ClsJson& reply)
{
    return ReadReply(reply);
}

template <typename T>
template <typename Reply>
bool ClsDataObjectSet<T>::ReadReply(Reply& reply)
{
    Map working(AsMap());
    ClsMap<int64_t, bool> taken;
    bool ok = DataObjectDetail::ForEachReplyElement(reply, [&](const ClsJson& element) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!object->ReadJson(element))
            return false;
        if (object->id == 0)
            return true;
        if (taken.Contains(object->id))
            return false; // a reply may not hold one id twice
        const int64_t objectId = object->id;
        return taken.Set(objectId, true) && working.Set(objectId, std::move(object));
    });
    if (!ok)
        return false;
    Map::Swap(working);
    return true;
}

template <typename T>
bool ClsDataObjectSet<T>::LoadById(int64_t id, ClsPointer<T>& object)
{
    ClsString where;
    where.Format("id = %lld", static_cast<long long>(id));
    if (!Load(where))
        return false;
    if (Map::Count() == 0) {
        m_errorText = "Not Found";
        return false;
    }
    if (Map::Count() > 1)
        return false;
    Map::ForEach([&](const int64_t&, const ClsPointer<T>& found) { object = found; });
    return true;
}

template <typename T>
bool ClsDataObjectSet<T>::LoadByIds(const ClsList<int64_t>& ids)
{
    if (ids.IsEmpty())
        return true;
    return Load(ClsSqlCondition::IdIn(ids));
}

template <typename T>
bool ClsDataObjectSet<T>::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    return RequestCondition(*this, parameters, ParameterFilters(), where) && Load(where);
}

template <typename T>
bool ClsDataObjectSet<T>::Reload(const ClsDataObjectSet& other)
{
    if (other.Count() == 0)
        return true;
    // Copied first: other may be this set, which the load replaces.
    return Load(ClsSqlCondition::IdIn(other.Ids()));
}

template <typename T>
template <typename F>
bool ClsDataObjectSet<T>::LoadReplacing(const ClsString& select, const ClsSqlCondition& where, F&& read)
{
    Map working;
    bool ok = ForEachRow(select, where, ClsString(), [&](ClsRecordset& row) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!read(row, *object))
            return false;
        return working.Set(object->id, std::move(object));
    });
    if (!ok)
        return false;
    if (working.Count() > kContainerCopyWarningCount)
        LogPrintf("Warning map copy\n");
    Map::Swap(working);
    m_errorText.Clear();
    return true;
}

template <typename T>
template <typename F>
bool ClsDataObjectSet<T>::LoadAdding(const ClsString& select, const ClsSqlCondition& where, F&& read)
{
    return ForEachRow(select, where, ClsString(), [&](ClsRecordset& row) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!read(row, *object))
            return false;
        return Add(object);
    });
}
