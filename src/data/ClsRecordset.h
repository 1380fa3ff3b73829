#pragma once
// A prepared statement on one connection: the one way the program runs SQL with
// parameters or reads rows. Build the text with values from outside as "?" parameters,
// prepare, bind by 0-based index, then Execute once or Next in a loop reading columns.
// A recordset is a short-lived local object; it finalizes its statement when destroyed
// and must not outlive the opening of its connection. Failures are logged as
// "Recordset error: %d '%s'\n" and returned as false.

#include "foundation/ClsString.h"

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;
class ClsDatabase;
class ClsDateTime;
class ClsJson;

class ClsRecordset {
public:
    explicit ClsRecordset(ClsDatabase& database);
    ClsRecordset(ClsRecordset&& other) noexcept;
    ClsRecordset(const ClsRecordset&) = delete;
    ClsRecordset& operator=(const ClsRecordset&) = delete;
    ClsRecordset& operator=(ClsRecordset&&) = delete;
    ~ClsRecordset();

    static ClsRecordset ForDefaultDatabase();

    // Finalizes a previous statement, then prepares the first statement of the text.
    // False without a log line when the connection was closed when this was made.
    bool Prepare(const ClsString& sql);
    bool Finalize();

    bool BindNull(int index);
    bool BindInt(int index, int32_t value);
    bool BindDouble(int index, double value);
    bool BindText(int index, const ClsString& text);
    // Binds the text without copying it, for a row written right after: the text must
    // stay as it is until the step has run and ClearBindings has dropped it.
    bool BindTextInPlace(int index, const ClsString& text);
    // Every parameter back to NULL (a statement kept for reuse holds no pointer into
    // texts bound in place once their owners are gone).
    void ClearBindings();
    bool BindBool(int index, bool value);
    // NULL for 0 when nullIfZero is set (optional foreign keys); a negative (temporary)
    // id binds the id its object received at insert, or 0 when none has been inserted.
    bool BindId(int index, int64_t id, bool nullIfZero = false);

    // Steps once: true with a row to read. At the end the statement is finalized, or
    // reset for new bindings, and the result is false.
    bool Next(bool finalizeAtEnd = true);
    // Steps a statement that changes data; true when it ran.
    bool Execute(bool finalizeAtEnd = true);
    bool CheckResult(int result);

    // Typed reads of the current row. A storage class a read does not accept is logged
    // and leaves the value as it was.
    bool IsNull(int column) const;
    bool GetInt(int column, int32_t& value);
    bool GetInt64(int column, int64_t& value, bool nullAsZero = false);
    bool GetBool(int column, bool& value);
    bool GetDouble(int column, double& value);
    // Any storage class, in SQLite's text form; NULL gives the empty text. Always true.
    bool GetText(int column, ClsString& value);
    // FLOAT: an OLE Automation date; INTEGER: that day number at midnight; TEXT: the
    // stored date-time text (any separator before the time), a date alone or a number;
    // NULL: no date.
    bool GetDateTime(int column, ClsDateTime& value);
    // With parse: TEXT read as JSON from its start (an empty text is null), NULL as null.
    // Without: NULL, INTEGER, FLOAT and TEXT as a null, integer, real or string value.
    bool GetJson(int column, ClsJson& value, bool parse);

private:
    bool Fail();
    bool FailStep();
    bool Ready() const { return m_statement != nullptr; }
    int ColumnType(int column) const;

    ClsDatabase* m_database = nullptr;
    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};
