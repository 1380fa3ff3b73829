#pragma once
// A list of one table's objects in query order (ClsList of ClsPointer<T>), with an
// error text. The table's list class derives from ClsDataObjectList<T> and implements
// Load (condition and order) with its SELECT, usually through LoadReplacing or
// LoadAdding; the other operations have the shapes of ClsDataObjectSet (a list has no
// load by ids), and WriteJsonArray writes the objects as a JSON array. In a list merge
// an incoming id may repeat: the first is inserted, later ones are saved over it.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectMerge.h"
#include "data/ClsParameterFilter.h"
#include "data/ClsRecordset.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsList.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"
#include "foundation/LogFile.h"

#include <cstdint>
#include <utility>

template <typename T>
class ClsDataObjectList : public ClsList<ClsPointer<T>> {
public:
    using List = ClsList<ClsPointer<T>>;

    ClsDataObjectList() = default;
    ClsDataObjectList(const ClsDataObjectList&) = default;
    ClsDataObjectList& operator=(const ClsDataObjectList&) = default;
    virtual ~ClsDataObjectList() = default;

    // Loads the rows the condition selects (all for an empty one) in the order given
    // (the class's own order for an empty one).
    virtual bool Load(const ClsSqlCondition& where, const ClsString& order)
    {
        (void)where;
        (void)order;
        return false;
    }
    // "id = %lld" with no order: exactly one object gives true and the object; none
    // gives "Not Found"; more than one gives false.
    virtual bool LoadById(int64_t id, ClsPointer<T>& object);
    virtual bool LoadFromParameters(const ClsParameterList& parameters);
    // Loads the ids of the other list's objects; an empty list loads nothing.
    virtual bool Reload(const ClsDataObjectList& other);
    virtual bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where)
    {
        (void)parameters;
        (void)where;
        return true;
    }
    virtual bool CanMerge(const ClsDataObjectList& other, int32_t flags)
    {
        return DataObjectDetail::CanMerge<T>(AsList(), other.AsList(), flags);
    }
    virtual bool Merge(const ClsDataObjectList& other, int32_t flags)
    {
        return DataObjectDetail::Merge<T>(AsList(), other.AsList(), flags, true);
    }

    // A JSON array with one element per object, in order, each filled by the object's
    // WriteJson; when one of them fails the result is a JSON null.
    void WriteJsonArray(ClsJson& array) const;

    // The ids of the objects, in order (an empty pointer counts as id 0).
    ClsList<int64_t> Ids() const;

    // Appends the objects of a server reply (a JSON array of row objects, or one row
    // object) in reply order; elements with id 0 are skipped and an id may repeat. An
    // unreadable text or element fails the whole reply and leaves the list as it was.
    bool ReadJsonText(const ClsString& body);
    // The same for a parsed reply, whose elements are emptied as they are read.
    bool ReadJsonValue(ClsJson& reply);

    const ClsString& ErrorText() const { return m_errorText; }
    void SetErrorText(const ClsString& text) { m_errorText = text; }

protected:
    virtual const ClsParameterFilter* ParameterFilters() const { return nullptr; }

    // The replacing shape: rows go into a working list, which replaces the content only
    // when the query ends without error; the error text is then emptied.
    template <typename F>
    bool LoadReplacing(const ClsString& select, const ClsSqlCondition& where, const ClsString& order, F&& read);
    // The adding shape: each row's object is appended as it is read.
    template <typename F>
    bool LoadAdding(const ClsString& select, const ClsSqlCondition& where, const ClsString& order, F&& read);
    bool LoadReplacing(const ClsString& select, const ClsSqlCondition& where, const ClsString& order)
    {
        return LoadReplacing(select, where, order,
                             [](ClsRecordset& row, T& object) { return object.ReadRow(row); });
    }
    bool LoadAdding(const ClsString& select, const ClsSqlCondition& where, const ClsString& order)
    {
        return LoadAdding(select, where, order, [](ClsRecordset& row, T& object) { return object.ReadRow(row); });
    }

    const List& AsList() const { return *this; }

private:
    // ReadJsonText and ReadJsonValue over a reply text or a parsed reply.
    template <typename Reply>
    bool ReadReply(Reply& reply);

    ClsString m_errorText;
};

template <typename T>
ClsList<int64_t> ClsDataObjectList<T>::Ids() const
{
    ClsList<int64_t> ids;
    for (const ClsPointer<T>& object : AsList())
        ids.Append(object->id);
    return ids;
}

template <typename T>
bool ClsDataObjectList<T>::ReadJsonText(const ClsString& body)
{
    return ReadReply(body);
}

template <typename T>
bool ClsDataObjectList<T>::ReadJsonValue(ClsJson& reply)
{
    return ReadReply(reply);
}

template <typename T>
template <typename Reply>
bool ClsDataObjectList<T>::ReadReply(Reply& reply)
{
    List working(AsList());
    bool ok = DataObjectDetail::ForEachReplyElement(reply, [&](const ClsJson& element) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!object->ReadJson(element))
            return false;
        return object->id == 0 || working.Append(std::move(object));
    });
    if (!ok)
        return false;
    List::Swap(working);
    return true;
}

template <typename T>
void ClsDataObjectList<T>::WriteJsonArray(ClsJson& array) const
{
    array.SetNull();
    array.MakeArray(List::Count());
    uint64_t index = 0;
    for (const ClsPointer<T>& object : AsList()) {
        if (!object->WriteJson(array.ElementRef(index++))) {
            array.SetNull();
            return;
        }
    }
}

template <typename T>
bool ClsDataObjectList<T>::LoadById(int64_t id, ClsPointer<T>& object)
{
    ClsString where;
    where.Format("id = %lld", static_cast<long long>(id));
    if (!Load(where, ClsString()))
        return false;
    if (List::Count() == 0) {
        m_errorText = "Not Found";
        return false;
    }
    if (List::Count() > 1)
        return false;
    object = List::Head()->value;
    return true;
}

template <typename T>
bool ClsDataObjectList<T>::LoadFromParameters(const ClsParameterList& parameters)
{
    ClsSqlCondition where;
    return RequestCondition(*this, parameters, ParameterFilters(), where) && Load(where, ClsString());
}

template <typename T>
bool ClsDataObjectList<T>::Reload(const ClsDataObjectList& other)
{
    if (other.Count() == 0)
        return true;
    return Load(ClsSqlCondition::IdIn(other.Ids()), ClsString());
}

template <typename T>
template <typename F>
bool ClsDataObjectList<T>::LoadReplacing(const ClsString& select, const ClsSqlCondition& where,
                                         const ClsString& order, F&& read)
{
    List working;
    bool ok = ForEachRow(select, where, order, [&](ClsRecordset& row) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!read(row, *object))
            return false;
        return working.Append(std::move(object));
    });
    if (!ok)
        return false;
    if (working.Count() > kContainerCopyWarningCount)
        LogPrintf("Warning list copy\n");
    List::Swap(working);
    m_errorText.Clear();
    return true;
}

template <typename T>
template <typename F>
bool ClsDataObjectList<T>::LoadAdding(const ClsString& select, const ClsSqlCondition& where,
                                      const ClsString& order, F&& read)
{
    return ForEachRow(select, where, order, [&](ClsRecordset& row) {
        ClsPointer<T> object = ClsPointer<T>::Make();
        if (!read(row, *object))
            return false;
        return List::Append(std::move(object));
    });
}
