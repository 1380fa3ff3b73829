#include "data/SignOutBackup.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsDateTime.h"
#include "foundation/LogFile.h"
#include "platform/FileSystem.h"

#include <sqlite3.h>

namespace {

bool Fail(ClsDatabase& database, int32_t& resultCode, ClsString& error)
{
    resultCode = database.ErrorCode();
    error = database.ErrorMessage();
    return false;
}

} // namespace

bool BackupWithoutSignIn(const ClsString& path, int32_t& resultCode, ClsString& error)
{
    // An empty name gives a temporary database that SQLite removes when it closes.
    ClsDatabase scratch;
    if (!scratch.Open(ClsString(), 0))
        return Fail(scratch, resultCode, error);
    if (!ClsDatabase::DefaultDatabase().BackupTo(scratch, resultCode, error))
        return false;
    if (!scratch.Execute("DELETE FROM Sessions") || !scratch.Execute("DELETE FROM Settings WHERE key = 'session'"))
        return Fail(scratch, resultCode, error);

    // VACUUM INTO writes the live rows only, never the freed pages that still hold the
    // deleted ones; it fills the empty private file made for it here.
    if (!ClsDatabase::CreatePrivateFile(path)) {
        resultCode = SQLITE_CANTOPEN;
        error = "the copy's file exists or cannot be created";
        return false;
    }
    ClsRecordset vacuum(scratch);
    if (!vacuum.Prepare("VACUUM INTO ?") || !vacuum.BindText(0, path) || !vacuum.Execute()) {
        Fail(scratch, resultCode, error);
        DeleteFile(path);
        return false;
    }
    resultCode = SQLITE_OK;
    error.Clear();
    return true;
}

bool BackupBeforeSignOut(const ClsString& dataFolder, ClsString& copyPath)
{
    copyPath = ClsString::Concat(dataFolder, ClsDateTime::NowUtc().Format("before_logged_out_%Y_%m_%d_%H_%M_%S.db"));
    int32_t resultCode = 0;
    ClsString error;
    if (BackupWithoutSignIn(copyPath, resultCode, error))
        return true;
    LogPrintf("Backup client database before logout failed: %d '%s'\n", resultCode, error.Text());
    return false;
}
