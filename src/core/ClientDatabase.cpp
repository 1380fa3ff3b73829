#include "core/ClientDatabase.h"

#include "core/UpgradeDatabase.h"
#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "foundation/ClsDateTime.h"
#include "foundation/LogFile.h"
#include "platform/FileSystem.h"

namespace {

constexpr int32_t kBusyTimeoutMs = 30000;

// Closes the connection and forgets the settings read from it.
void CloseClientDatabase()
{
    ClsDatabase::CloseDefault();
    SettingsRelease();
}

} // namespace

bool OpenClientDatabase(const ClsString& dataFolder, ClsString& error)
{
    const ClsString path = ClsString::ConcatText(dataFolder, "client.db");
    if (!ClsDatabase::DefaultDatabase().Open(path, kBusyTimeoutMs)) {
        LogPrintf("Failed to open database %s\n", path.Text());
        CloseClientDatabase();
        error = "Failed to open database";
        return false;
    }
    const bool newer = StoredDatabaseVersion() > kDatabaseVersion;
    if (UpgradeDatabase(error))
        return true;
    // Most upgrade messages end their line already.
    const size_t length = error.Length();
    LogPrintf("Database error : %s%s", error.Text(), length > 0 && error.Text()[length - 1] == '\n' ? "" : "\n");
    CloseClientDatabase();
    if (!newer)
        MoveClientDatabaseAside(dataFolder); // a failed move only means the next start meets the same file
    return false;
}

bool MoveClientDatabaseAside(const ClsString& dataFolder)
{
    const ClsString aside = ClsString::Concat(dataFolder, ClsDateTime::NowUtc().Format("client_%Y_%m_%d_%H_%M_%S.db"));
    return MoveFile(ClsString::ConcatText(dataFolder, "client.db"), aside);
}
