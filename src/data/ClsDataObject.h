#pragma once
// The common shape of every table class: one object per row, with access checks,
// insert, update, remove, JSON in and out and save-if-changed as virtual operations.
// A row class T derives from ClsDataObject<T>, adds one public field per column (named
// after the column, in column order) and its children, and overrides what its table
// needs. Its containers are ClsDataObjectSet<T> (by id) and ClsDataObjectList<T> (in
// order); see those headers.
//
// What a row class writes:
// - Insert: ClsDatabase::AllocateId for its table (with a function-local static counter
//   holder), then an INSERT of all columns with bound values, then its children.
//   Writes go through ClsCachedStatement, so that a merge prepares each text once.
// - Update: an UPDATE of all columns WHERE id = ?, children merged or rewritten.
// - Remove: a DELETE of the row by id, dependent rows first.
// - ReadJson/WriteJson: one member per column under the column's name.
// - SaveIfChanged: compare every stored column with the other object; equal gives true
//   with nothing written, different calls SaveChanges(other).
// - ReadRow (not virtual; used by the containers' load helpers): the columns of the
//   class's SELECT, in order, from the current row of a recordset.
// Failures are false results; a message for a user or a request goes into the error
// text ("Not Found", "Bad Request" or the class's own sentence), SQL failures only to
// the log. Objects are used on the core thread.

#include "data/ClsRecordset.h"
#include "data/ClsSqlCondition.h"
#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsJson;

// Merge flags (an OR of).
inline constexpr int32_t kMergeInsert = 1; // insert incoming objects whose id the local side lacks
inline constexpr int32_t kMergeUpdate = 2; // save incoming objects whose id the local side has, when they differ
inline constexpr int32_t kMergeDelete = 4; // delete local objects whose id the incoming side lacks
// A merge may delete at most this many local objects (CanMerge refuses more).
inline constexpr int32_t kMergeMaxDeletions = 5;

// One request parameter, as the sync engine and request handlers pass them.
struct ClsParameter {
    ClsString name;
    ClsString value;
};
using ClsParameterList = ClsList<ClsParameter>;

class ClsDataObjectBase {
public:
    ClsDataObjectBase() = default;
    ClsDataObjectBase(const ClsDataObjectBase&) = default;
    ClsDataObjectBase& operator=(const ClsDataObjectBase&) = default;
    virtual ~ClsDataObjectBase() = default;

    // The access checks; the first three ask CanAccess, which allows.
    virtual bool CanInsert() const { return CanAccess(); }
    virtual bool CanUpdate() const { return CanAccess(); }
    virtual bool CanDelete() const { return CanAccess(); }
    virtual bool CanAccess() const { return true; }
    // Row writes; a class without its own fails.
    virtual bool Insert() { return false; }
    virtual bool Update() { return false; }
    virtual bool Remove() { return false; }
    // The JSON form: ReadJson takes a JSON object, WriteJson makes the target null first
    // and then sets its members. A class without its own fails.
    virtual bool ReadJson(const ClsJson& json);
    virtual bool WriteJson(ClsJson& json) const;

    const ClsString& ErrorText() const { return m_errorText; }
    void SetErrorText(const ClsString& text) { m_errorText = text; }
    void ClearErrorText() { m_errorText.Clear(); }

private:
    ClsString m_errorText; // empty while all is well
};

template <typename T>
class ClsDataObject : public ClsDataObjectBase {
public:
    // The primary key: 0 while the object is not stored, negative while it carries a
    // temporary id (replaced by the real id at insert).
    int64_t id = 0;

    virtual bool CanChange() const { return CanUpdate(); }
    // Writes other (an object of the same class with the same id) over the stored row
    // when any stored column differs; true when nothing differed or the write succeeded.
    virtual bool SaveIfChanged(T& other) = 0;

protected:
    // The write of SaveIfChanged once a column differs: other's Update in a nested
    // transaction, committed when it succeeded; the result counts the commit too.
    static bool SaveChanges(T& other);
};

// The statement of a load on the default connection: the SELECT text, then " WHERE "
// and the condition when it has text, then " ORDER BY " and the order when that has
// text, with the condition's values bound.
class ClsRowQuery {
public:
    ClsRowQuery() = default;
    ClsRowQuery(const ClsRowQuery&) = delete;
    ClsRowQuery& operator=(const ClsRowQuery&) = delete;

    bool Start(const ClsString& select, const ClsSqlCondition& where, const ClsString& order);
    // True with a row to read; at the end the statement is reset, not finalized.
    bool Next() { return m_recordset.Next(false); }
    ClsRecordset& Row() { return m_recordset; }
    // True when the connection reports no error and the statement finalizes cleanly.
    bool Finish();

private:
    ClsRecordset m_recordset = ClsRecordset::ForDefaultDatabase();
};

// Runs a query and hands each row to read(ClsRecordset&) -> bool; false when the query
// fails or read refuses a row.
template <typename F>
bool ForEachRow(const ClsString& select, const ClsSqlCondition& where, const ClsString& order, F&& read)
{
    ClsRowQuery query;
    if (!query.Start(select, where, order))
        return false;
    while (query.Next()) {
        if (!read(query.Row()))
            return false;
    }
    return query.Finish();
}

// The default connection's nested transactions, for the templates.
namespace DataObjectDetail {
bool BeginTransaction();
bool CommitTransaction();
void RollbackTransaction();
} // namespace DataObjectDetail

template <typename T>
bool ClsDataObject<T>::SaveChanges(T& other)
{
    if (!DataObjectDetail::BeginTransaction())
        return false;
    if (other.Update())
        return DataObjectDetail::CommitTransaction();
    DataObjectDetail::RollbackTransaction();
    return false;
}
