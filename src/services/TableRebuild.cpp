#include "services/TableRebuild.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsString.h"
#include "foundation/LogFile.h"

namespace {

bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

bool Sql(const ClsString& sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

int64_t PragmaValue(const char* pragma)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int64_t value = -1;
    if (query.Prepare(pragma) && query.Next())
        query.GetInt64(0, value);
    return value;
}

// 1 when the table exists, 0 when not, -1 when the question fails.
int32_t TableExists(const char* table)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    int64_t count = -1;
    if (query.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?")
        && query.BindText(0, table) && query.Next())
        query.GetInt64(0, count);
    return count < 0 ? -1 : count > 0 ? 1 : 0;
}

// A run of an older version that was stopped between its statements (they were not
// one transaction) may have left the old table under its temporary name, with or
// without a new table beside it. The temporary table then holds every row: it gets its
// name back, so that the step can run from the start. A new table is only ever filled
// from the temporary one, so it is dropped, unless it holds a row the other lacks.
bool RecoverTemporary(const TableRebuild& rebuild)
{
    const int32_t temporary = TableExists(rebuild.temporary);
    if (temporary <= 0)
        return temporary == 0;
    LogPrintf("Recovering the %s of an interrupted upgrade\n", rebuild.rows);
    const int32_t current = TableExists(rebuild.table);
    if (current < 0)
        return false;
    if (current > 0) {
        int64_t extra = -1;
        {
            ClsString sql;
            sql.Format("SELECT COUNT(*) FROM %s WHERE id NOT IN (SELECT id FROM %s)", rebuild.table,
                       rebuild.temporary);
            ClsRecordset query = ClsRecordset::ForDefaultDatabase();
            if (query.Prepare(sql) && query.Next())
                query.GetInt64(0, extra);
        }
        if (extra != 0) {
            LogPrintf("%s and %s both hold %s; the upgrade cannot go on\n", rebuild.table, rebuild.temporary,
                      rebuild.rows);
            return false;
        }
        ClsString drop;
        drop.Format("DROP TABLE %s", rebuild.table);
        if (!Sql(drop))
            return false;
    }
    // References to the temporary name that an older rename left in other tables point
    // at the table again with the modern rename.
    ClsString rename;
    rename.Format("ALTER TABLE %s RENAME TO %s", rebuild.temporary, rebuild.table);
    return Sql("PRAGMA legacy_alter_table = OFF") && Sql(rename) && Sql("PRAGMA legacy_alter_table = ON");
}

} // namespace

// With foreign keys on, renaming the table would rewrite the references of other
// tables to the temporary name; the legacy rename leaves them alone as well.
bool RebuildTable(const TableRebuild& rebuild)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    const bool foreignKeysWereOn = PragmaValue("PRAGMA foreign_keys") == 1;
    if (database.TransactionDepth() == 0 && !Sql("PRAGMA foreign_keys = OFF"))
        return false;
    if (PragmaValue("PRAGMA foreign_keys") != 0) {
        LogPrintf("The %s cannot be rebuilt inside a transaction with foreign keys on\n", rebuild.rows);
        return false;
    }
    ClsString rename;
    rename.Format("ALTER TABLE %s RENAME TO %s", rebuild.table, rebuild.temporary);
    ClsString drop;
    drop.Format("DROP TABLE %s", rebuild.temporary);
    bool ok = database.BeginTransaction();
    if (ok) {
        ok = Sql("PRAGMA legacy_alter_table = ON") && RecoverTemporary(rebuild) && Sql(rename)
             && (!rebuild.interruption || rebuild.interruption(rebuild.from)) && Sql(rebuild.create)
             && Sql(rebuild.copy) && Sql(drop) && (!rebuild.after || Sql(rebuild.after));
        if (ok)
            ok = database.CommitTransaction();
        else
            database.RollbackTransaction();
    }
    if (foreignKeysWereOn && database.TransactionDepth() == 0)
        Sql("PRAGMA foreign_keys = ON");
    return ok;
}
