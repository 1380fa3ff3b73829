/*
 * Gives the base classes' default JSON reads and writes, builds and finishes load queries, wraps
 * the default connection's transactions for the templates, and turns request parameters into SQL
 * conditions. BuildParameterConditions matches each parameter against a filter table that ends
 * with a null-named entry and adds one condition per parameter. ApplyOptionParameter reads the
 * boolean options, which add no condition.
 */
#include "data/ClsDataObject.h"

#include "data/ClsDatabase.h"
#include "data/ClsParameterFilter.h"

bool ClsDataObjectBase::ReadJson(const ClsJson& json)
{
    (void)json;
    return false;
}

bool ClsDataObjectBase::WriteJson(ClsJson& json) const
{
    (void)json;
    return false;
}

bool ClsRowQuery::Start(const ClsString& select, const ClsSqlCondition& where, const ClsString& order)
{
    // For example "SELECT id FROM Clients", condition "id = ?" and an empty order give "SELECT id
    // FROM Clients WHERE id = ?".
    ClsString sql = select;
    if (where.Text().HasText()) {
        sql.AppendText(" WHERE ");
        sql.Append(where.Text());
    }
    if (order.HasText()) {
        sql.AppendText(" ORDER BY ");
        sql.Append(order);
    }
    return m_recordset.Prepare(sql) && where.Bind(m_recordset);
}

bool ClsRowQuery::Finish()
{
    // The connection's error is read before the finalize, so an error from stepping the rows still
    // fails the load when the finalize succeeds.
    const bool clean = ClsDatabase::DefaultDatabase().ErrorCode() == 0;
    return m_recordset.Finalize() && clean;
}

namespace DataObjectDetail {

bool BeginTransaction()
{
    return ClsDatabase::DefaultDatabase().BeginTransaction();
}

bool CommitTransaction()
{
    return ClsDatabase::DefaultDatabase().CommitTransaction();
}

void RollbackTransaction()
{
    ClsDatabase::DefaultDatabase().RollbackTransaction();
}

} // namespace DataObjectDetail

bool BuildParameterConditions(const ClsParameterList& parameters, const ClsParameterFilter* filters,
                              ClsSqlCondition& where)
{
    for (const ClsParameter& parameter : parameters) {
        const ClsParameterFilter* filter = filters;
        // An unknown name fails the whole build; conditions added for earlier parameters stay in
        // where.
        while (filter->name && parameter.name.DiffersText(filter->name))
            ++filter;
        if (!filter->name)
            return false;
        switch (filter->kind) {
        case ClsParameterKind::Digits:
            if (!where.AndDigits(filter->column, "=", parameter.value))
                return false;
            break;
        case ClsParameterKind::DigitsOrNull:
            // An empty value matches rows whose column is NULL.
            if (parameter.value.IsEmpty()) {
                ClsString isNull;
                isNull.Format("%s IS NULL", filter->column);
                where.And(isNull);
            } else if (!where.AndDigits(filter->column, "=", parameter.value)) {
                return false;
            }
            break;
        case ClsParameterKind::Text:
            where.AndEqualText(filter->column, parameter.value);
            break;
        case ClsParameterKind::Prefix:
            where.AndPrefix(filter->column, parameter.value);
            break;
        case ClsParameterKind::SinceText:
            if (!where.AndDateTimeText(filter->column, ">=", parameter.value))
                return false;
            break;
        case ClsParameterKind::UptoText:
            if (!where.AndDateTimeText(filter->column, "<=", parameter.value))
                return false;
            break;
        // Options are left to ApplyOptionParameter.
        case ClsParameterKind::Option:
            break;
        }
    }
    return true;
}

void ApplyOptionParameter(const ClsParameterList& parameters, const char* name, bool& option, bool falseClears)
{
    // Every parameter with the name is applied in order, so the last one wins. Without
    // falseClears, "false" leaves the option as it was; other values never change it.
    for (const ClsParameter& parameter : parameters) {
        if (parameter.name.DiffersText(name))
            continue;
        if (parameter.value.EqualsText("true"))
            option = true;
        else if (falseClears && parameter.value.EqualsText("false"))
            option = false;
    }
}
