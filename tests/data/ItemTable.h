/*
 * ClsItem maps one Items row to its fields: it writes them through cached statements with
 * placeholders bound in column order, and reads them back from a recordset in the column order of
 * kSelectItems. Insert asks the database's id allocator for an id before binding anything. Update
 * binds the id last to match its WHERE, and Remove builds its statement as plain text. The set and
 * list classes all load with the same select, through LoadReplacing or LoadAdding. Two of them
 * declare which request parameters become conditions or options.
 */
#pragma once
// A small table class built on the data-object framework the way the program's table
// classes are, for the framework's tests: "Items" (id, name, idParent, weight, stamp),
// with a set, a list and an adding-shape set. A CHECK constraint makes the insert or
// update of an item named "fail" fail in SQLite itself; access checks can be denied
// per object.

#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsStatementCache.h"
#include "data/JsonDateTime.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"

// idParent refers to another item, checked only at commit, so that a commit can fail.
inline const char* const kCreateItems =
    "CREATE TABLE Items (id INTEGER PRIMARY KEY, name TEXT NOT NULL CHECK(name <> 'fail'), "
    "idParent INTEGER NULL REFERENCES Items(id) DEFERRABLE INITIALLY DEFERRED, weight REAL NOT NULL DEFAULT 0, "
    "stamp REAL NULL)";

// Each column field is written by BindValues and read back by ReadRow, so a new column must be
// added to both of them, to the INSERT and UPDATE texts and to kSelectItems.
class ClsItem : public ClsDataObject<ClsItem> {
public:
    ClsString name;
    int64_t idParent = 0;
    double weight = 0;
    ClsDateTime stamp;

    // Not columns: what the access checks answer.
    bool allowInsert = true;
    bool allowUpdate = true;
    bool allowDelete = true;
    // When set, WriteJson returns false after clearing its output to null.
    bool failJson = false;

    static ClsPointer<ClsItem> Make(int64_t id, const char* name, int64_t idParent = 0, double weight = 0)
    {
        ClsPointer<ClsItem> item = ClsPointer<ClsItem>::Make();
        item->id = id;
        item->name = name;
        item->idParent = idParent;
        item->weight = weight;
        return item;
    }

    bool CanInsert() const override { return allowInsert; }
    bool CanUpdate() const override { return allowUpdate; }
    bool CanDelete() const override { return allowDelete; }

    bool Insert() override
    {
        // Static, so one counter is kept across every Insert in the process; it is handed to
        // AllocateId with the table name before any statement is bound, and when allocation fails
        // nothing is written.
        static ClsPointer<int64_t> counter;
        if (!ClsDatabase::DefaultDatabase().AllocateId("Items", id, counter))
            return false;
        // Placeholders are bound from index 0: the id at 0, then BindValues fills name, idParent,
        // weight and stamp at 1 to 4.
        ClsCachedStatement insert("INSERT INTO Items(id, name, idParent, weight, stamp) VALUES(?, ?, ?, ?, ?)");
        return insert.IsPrepared() && insert->BindId(0, id) && BindValues(insert.Statement(), 1)
               && insert.Execute();
    }
    bool Update() override
    {
        // BindValues fills the SET values at 0 to 3, so the id for the WHERE goes last, at index
        // 4.
        ClsCachedStatement update("UPDATE Items SET name = ?, idParent = ?, weight = ?, stamp = ? WHERE id = ?");
        return update.IsPrepared() && BindValues(update.Statement(), 0) && update->BindId(4, id)
               && update.Execute();
    }
    bool Remove() override
    {
        ClsString sql;
        // Built as text with the id formatted as a long long, for example "DELETE FROM Items WHERE
        // id = 7", and run directly rather than through the statement cache.
        sql.Format("DELETE FROM Items WHERE id = %lld", static_cast<long long>(id));
        return ClsDatabase::DefaultDatabase().Execute(sql);
    }
    bool SaveIfChanged(ClsItem& other) override
    {
        // Only the four column fields are compared; when they all match, nothing is written and
        // the save counts as done.
        if (name.Equals(other.name) && idParent == other.idParent && weight == other.weight
            && !stamp.Differs(other.stamp))
            return true;
        return SaveChanges(other);
    }

    bool WriteJson(ClsJson& json) const override
    {
        // Cleared first, so a refused write leaves null rather than a part-filled object.
        json.SetNull();
        if (failJson)
            return false;
        ClsJson value = ClsJson::FromId(id);
        json.SetMember("id", value);
        value = ClsJson::FromString(name);
        json.SetMember("name", value);
        value = ClsJson::FromId(idParent);
        json.SetMember("idParent", value);
        value = ClsJson::FromDouble(weight);
        json.SetMember("weight", value);
        value = JsonFromDateTime(stamp);
        json.SetMember("stamp", value);
        return true;
    }
    bool ReadJson(const ClsJson& json) override
    {
        if (!json.IsObject())
            return false;
        // The getters' results are not checked: only a value that is not an object is refused.
        json.Get("id").GetInt64(id);
        json.Get("name").GetString(name);
        json.Get("idParent").GetInt64(idParent);
        json.Get("weight").GetDouble(weight);
        JsonGetDateTime(json.Get("stamp"), stamp);
        return true;
    }

    // Indices follow the column order of kSelectItems; stamp comes back as text and is parsed into
    // a date.
    bool ReadRow(ClsRecordset& row)
    {
        ClsString stampText;
        row.GetInt64(0, id);
        row.GetText(1, name);
        row.GetInt64(2, idParent, true);
        row.GetDouble(3, weight);
        row.GetText(4, stampText);
        stamp = ClsDateTime::Parse(stampText);
        return true;
    }

private:
    // name, idParent, weight, stamp from index first on.
    bool BindValues(ClsRecordset& statement, int first) const
    {
        // Stamp is bound as NULL when IsNull and as its text form otherwise; for Insert, first is
        // 1, so name, idParent, weight and stamp land at 1, 2, 3 and 4.
        return statement.BindText(first, name) && statement.BindId(first + 1, idParent, true)
               && statement.BindDouble(first + 2, weight)
               && (stamp.IsNull() ? statement.BindNull(first + 3) : statement.BindText(first + 3, stamp.ToText()));
    }
};

inline const char* const kSelectItems = "SELECT id, name, idParent, weight, stamp FROM Items";

class ClsItemSet : public ClsDataObjectSet<ClsItem> {
public:
    bool all = false;     // options, set by ApplyParameters
    bool useCache = true;
    int32_t loads = 0;

    bool Load(const ClsSqlCondition& where) override
    {
        // Counts every call, whatever its outcome, before loading with LoadReplacing.
        ++loads;
        return LoadReplacing(kSelectItems, where);
    }
    bool ApplyParameters(const ClsParameterList& parameters, ClsSqlCondition& where) override
    {
        (void)where;
        // Options only set fields here; no condition is added to where, and the call always
        // succeeds.
        ApplyOptionParameter(parameters, "all", all);
        ApplyOptionParameter(parameters, "useCache", useCache, true);
        return true;
    }

protected:
    const ClsParameterFilter* ParameterFilters() const override
    {
        // Each entry maps a request parameter to a column and to how its value is read; entries
        // with no column are options, and the all-null entry ends the table.
        static const ClsParameterFilter filters[] = {
            {"id", "id", ClsParameterKind::Digits},         {"idParent", "idParent", ClsParameterKind::Digits},
            {"name", "name", ClsParameterKind::Prefix},     {"exactName", "name", ClsParameterKind::Text},
            {"since", "stamp", ClsParameterKind::SinceText}, {"upto", "stamp", ClsParameterKind::UptoText},
            {"all", nullptr, ClsParameterKind::Option},     {"useCache", nullptr, ClsParameterKind::Option},
            {nullptr, nullptr, ClsParameterKind::Option},
        };
        return filters;
    }
};

// A set of the adding shape and with no parameter conditions of its own.
class ClsItemAddingSet : public ClsDataObjectSet<ClsItem> {
public:
    bool Load(const ClsSqlCondition& where) override { return LoadAdding(kSelectItems, where); }
};

class ClsItemList : public ClsDataObjectList<ClsItem> {
public:
    bool Load(const ClsSqlCondition& where, const ClsString& order) override
    {
        // With no order given, rows come back by id.
        return LoadReplacing(kSelectItems, where, order.HasText() ? order : ClsString("id"));
    }

protected:
    const ClsParameterFilter* ParameterFilters() const override
    {
        static const ClsParameterFilter filters[] = {
            {"idParent", "idParent", ClsParameterKind::Digits},
            {nullptr, nullptr, ClsParameterKind::Option},
        };
        return filters;
    }
};

class ClsItemAddingList : public ClsDataObjectList<ClsItem> {
public:
    bool Load(const ClsSqlCondition& where, const ClsString& order) override
    {
        // Unlike ClsItemList, the order is passed on as given, even when empty.
        return LoadAdding(kSelectItems, where, order);
    }
};
