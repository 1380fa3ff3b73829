/*
 * Wraps one SQLite prepared statement on the connection handle taken when the object is made.
 * Callers prepare, bind by 0-based index (shifted to SQLite's 1-based numbering), then step with
 * Next or Execute and read columns with getters that check the column's storage class. Every
 * failure goes through Fail, which logs the connection's error code and message and returns false;
 * a failed step also resets the statement. The statement pointer is owned: a move takes it, and
 * the destructor or the next Prepare finalizes it.
 */
#include "data/ClsRecordset.h"

#include "data/ClsDatabase.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/LogFile.h"

#include <sqlite3.h>

#include <utility>

// The handle is read once, here; Prepare refuses to run if it was null at this point.
ClsRecordset::ClsRecordset(ClsDatabase& database) : m_database(&database), m_connection(database.Handle()) {}

// Only the statement is taken, leaving the source null, so exactly one destructor finalizes it.
ClsRecordset::ClsRecordset(ClsRecordset&& other) noexcept
    : m_database(other.m_database),
      m_connection(other.m_connection),
      m_statement(std::exchange(other.m_statement, nullptr))
{
}

ClsRecordset::~ClsRecordset()
{
    // A finalize error is logged here but cannot reach the caller.
    Finalize();
}

ClsRecordset ClsRecordset::ForDefaultDatabase()
{
    return ClsRecordset(ClsDatabase::DefaultDatabase());
}

bool ClsRecordset::Fail()
{
    // sqlite3_errcode reports the latest API call on the connection, so this must run before any
    // further call on it.
    LogPrintf("Recordset error: %d '%s'\n", sqlite3_errcode(m_connection), sqlite3_errmsg(m_connection));
    return false;
}

// The statement is reset after a failed step: a statement kept for reuse would otherwise
// refuse new bindings and run its next step with the old ones, and its finalize would
// report the step's error a second time.
bool ClsRecordset::FailStep()
{
    Fail();
    sqlite3_reset(m_statement); // repeats the step's error, already logged
    return false;
}

bool ClsRecordset::CheckResult(int result)
{
    if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE)
        return true;
    return Fail();
}

bool ClsRecordset::Prepare(const ClsString& sql)
{
    if (!m_connection)
        return false;
    // If finalizing the old statement reports an error, the prepare does not run, even though the
    // old pointer has already been cleared.
    if (!Finalize())
        return false;
    // The byte length is passed, so the text needs no terminator; only the first statement is
    // compiled and the rest is ignored.
    if (sqlite3_prepare_v2(m_connection, sql.Text(), static_cast<int>(sql.Length()), &m_statement, nullptr)
        != SQLITE_OK) {
        m_statement = nullptr;
        return Fail();
    }
    return true;
}

bool ClsRecordset::Finalize()
{
    if (!m_statement)
        return true;
    // The member is cleared before finalizing, so a failed finalize never leaves a handle that
    // would be finalized a second time.
    int result = sqlite3_finalize(std::exchange(m_statement, nullptr));
    return CheckResult(result);
}

bool ClsRecordset::BindNull(int index)
{
    // Index 0 binds the first "?" because SQLite numbers parameters from 1.
    return Ready() && CheckResult(sqlite3_bind_null(m_statement, index + 1));
}

bool ClsRecordset::BindInt(int index, int32_t value)
{
    return Ready() && CheckResult(sqlite3_bind_int(m_statement, index + 1, value));
}

bool ClsRecordset::BindDouble(int index, double value)
{
    return Ready() && CheckResult(sqlite3_bind_double(m_statement, index + 1, value));
}

bool ClsRecordset::BindText(int index, const ClsString& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes now, so a temporary string such as a ToText()
    // result is allowed here.
    return Ready()
           && CheckResult(sqlite3_bind_text64(m_statement, index + 1, text.Text(), text.Length(), SQLITE_TRANSIENT,
                                              SQLITE_UTF8));
}

bool ClsRecordset::BindTextInPlace(int index, const ClsString& text)
{
    // SQLITE_STATIC keeps only the pointer, so no copy is made.
    return Ready()
           && CheckResult(sqlite3_bind_text64(m_statement, index + 1, text.Text(), text.Length(), SQLITE_STATIC,
                                              SQLITE_UTF8));
}

void ClsRecordset::ClearBindings()
{
    if (m_statement)
        sqlite3_clear_bindings(m_statement);
}

bool ClsRecordset::BindBool(int index, bool value)
{
    return Ready() && CheckResult(sqlite3_bind_int(m_statement, index + 1, value ? 1 : 0));
}

bool ClsRecordset::BindId(int index, int64_t id, bool nullIfZero)
{
    if (!Ready())
        return false;
    // BindId(i, 0, true) binds NULL; BindId(i, 0) binds the integer 0.
    if (id == 0 && nullIfZero)
        return CheckResult(sqlite3_bind_null(m_statement, index + 1));
    // A temporary id is never stored: its object was inserted earlier in this run, so
    // the real id is known here.
    if (id < 0)
        id = m_database->ResolveTemporaryId(id);
    return CheckResult(sqlite3_bind_int64(m_statement, index + 1, id));
}

bool ClsRecordset::Next(bool finalizeAtEnd)
{
    if (!m_statement)
        return false;
    int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW || result == SQLITE_OK)
        return true;
    if (result != SQLITE_DONE)
        return FailStep();
    // After finalizing, any further Next returns false at the null check.
    if (finalizeAtEnd)
        Finalize();
    else
        CheckResult(sqlite3_reset(m_statement));
    return false;
}

bool ClsRecordset::Execute(bool finalizeAtEnd)
{
    if (!m_statement)
        return false;
    int result = sqlite3_step(m_statement);
    // A statement that yields rows counts as run at its first row, and it stays open for reading.
    if (result == SQLITE_ROW || result == SQLITE_OK)
        return true;
    if (result != SQLITE_DONE)
        return FailStep();
    if (finalizeAtEnd)
        return Finalize();
    return CheckResult(sqlite3_reset(m_statement));
}

int ClsRecordset::ColumnType(int column) const
{
    // With no statement, every column reads as NULL.
    return m_statement ? sqlite3_column_type(m_statement, column) : SQLITE_NULL;
}

bool ClsRecordset::IsNull(int column) const
{
    return ColumnType(column) == SQLITE_NULL;
}

bool ClsRecordset::GetInt(int column, int32_t& value)
{
    if (ColumnType(column) != SQLITE_INTEGER)
        return Fail();
    value = sqlite3_column_int(m_statement, column);
    return true;
}

bool ClsRecordset::GetInt64(int column, int64_t& value, bool nullAsZero)
{
    int type = ColumnType(column);
    // This mirrors BindId's nullIfZero, so an optional foreign key reads back as 0.
    if (type == SQLITE_NULL && nullAsZero) {
        value = 0;
        return true;
    }
    if (type != SQLITE_INTEGER)
        return Fail();
    value = sqlite3_column_int64(m_statement, column);
    return true;
}

bool ClsRecordset::GetBool(int column, bool& value)
{
    if (ColumnType(column) != SQLITE_INTEGER)
        return Fail();
    // Any nonzero integer reads as true; for example, 2 gives true.
    value = sqlite3_column_int64(m_statement, column) != 0;
    return true;
}

bool ClsRecordset::GetDouble(int column, double& value)
{
    if (ColumnType(column) != SQLITE_FLOAT)
        return Fail();
    value = sqlite3_column_double(m_statement, column);
    return true;
}

bool ClsRecordset::GetText(int column, ClsString& value)
{
    // SQLite converts any storage class to text here and gives a null pointer for NULL.
    const unsigned char* text = m_statement ? sqlite3_column_text(m_statement, column) : nullptr;
    if (!text) {
        value.Clear();
        return true;
    }
    // The byte count is taken after the text call, so it measures the converted text.
    value = ClsString::FromBytes(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
    return true;
}

bool ClsRecordset::GetDateTime(int column, ClsDateTime& value)
{
    switch (ColumnType(column)) {
    case SQLITE_FLOAT:
        // An OLE Automation date is a day count with a fraction; for example, 1.5 is noon of the
        // first day after its epoch.
        value.SetOleDate(sqlite3_column_double(m_statement, column));
        return true;
    case SQLITE_INTEGER:
        value.SetOleDate(static_cast<double>(sqlite3_column_int(m_statement, column)));
        return true;
    case SQLITE_TEXT: {
        ClsString text;
        // The parsed value is assigned as it is, and the read reports success.
        GetText(column, text);
        value = ClsDateTime::Parse(text);
        return true;
    }
    case SQLITE_NULL:
        value.Clear();
        return true;
    // A BLOB column lands here.
    default:
        return Fail();
    }
}

bool ClsRecordset::GetJson(int column, ClsJson& value, bool parse)
{
    const int type = ColumnType(column);
    if (type == SQLITE_NULL) {
        value.SetNull();
        return true;
    }
    ClsString text;
    if (parse) {
        if (type != SQLITE_TEXT)
            return Fail();
        GetText(column, text);
        ClsJsonParser parser;
        ClsString error;
        // A parse failure logs the connection's last SQLite error, not the parser's error text.
        return parser.ParseFrom(text, value, error) || Fail();
    }
    switch (type) {
    case SQLITE_INTEGER:
        value = ClsJson::FromInt64(sqlite3_column_int64(m_statement, column));
        return true;
    case SQLITE_FLOAT:
        value = ClsJson::FromDouble(sqlite3_column_double(m_statement, column));
        return true;
    case SQLITE_TEXT:
        GetText(column, text);
        value = ClsJson::FromString(text);
        return true;
    // A BLOB column lands here, and so does NULL when parsing is off.
    default:
        return Fail();
    }
}
