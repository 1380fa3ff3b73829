#include "core/ClsCoreControl.h"

#include "audio/ClsMultiPlayer.h"
#include "core/ClientDatabase.h"
#include "data/SettingsStore.h"
#include "foundation/ClsKeyboardManager.h"
#include "foundation/ClsPlistValue.h"
#include "foundation/ProgramGlobals.h"
#include "net/ClsEmailer.h"
#include "net/ClsFileDownloader.h"
#include "platform/sdl/ClsMainLoop.h"
#include "platform/sdl/HeldKeys.h"
#include "services/PlaySongChange.h"
#include "services/SyncTables.h"
#include "services/UserDefaultFolders.h"

#ifndef LUMENARY_DATA_HOST_DEFAULT
#define LUMENARY_DATA_HOST_DEFAULT "data.lumenary.invalid"
#endif

namespace {

// The hooks through which lower layers reach the tables and settings above them.
void RegisterLayerHooks()
{
    RegisterSyncTables();
    RegisterPlaySongChangeCheck();
    RegisterUserDefaultFolders();
    ClsMultiPlayer::SetDefaultSettingReader(SettingsGetInt);
}

double DoubleSetting(const char* key, double defaultValue)
{
    double value = defaultValue;
    SettingsGetDouble(key, value);
    return value;
}

// The stored settings of the parts that exist at start: the mixing engine's volume and
// fade time, and the media host, stored once so that later starts keep what the server
// or the operator set.
void ApplyStartSettings()
{
    ClsMultiPlayer& engine = ClsMultiPlayer::Instance();
    engine.SetMainVolume(static_cast<float>(DoubleSetting("mainVolume", 1.0)));
    engine.fadeTime = static_cast<float>(DoubleSetting("fadeTime", 2.0));
    ClsString dataHost;
    if (!SettingsGetText("data_host", dataHost))
        SettingsSet("data_host", ClsPlistValue::FromString(LUMENARY_DATA_HOST_DEFAULT));
}

} // namespace

bool ClsCoreControl::HandleMessage(uint32_t messageId, void* data)
{
    switch (messageId) {
    case kApplicationStart:
        return StartApplication();
    case kApplicationStop:
        return StopApplication();
    case kCoreStopPlayback:
        return true;
    default:
        return ClsApplication::HandleMessage(messageId, data);
    }
}

void ClsCoreControl::Quit(int exitCode)
{
    ClsMainLoop::PostQuit(exitCode);
}

bool ClsCoreControl::StartApplication()
{
    if (!Start())
        return false;
    RegisterLayerHooks();
    // The operator's way to start afresh; the old file stays beside the new one.
    if (ShiftAndControlHeld())
        MoveClientDatabaseAside(g_dataFolder);
    // Without a database the program still runs, so that the operator can be told.
    if (OpenClientDatabase(g_dataFolder, m_startError)) {
        ApplyStartSettings();
        m_started = true;
    }
    ClsRemoteControlManager::Instance();
    if (m_startHook)
        m_startHook(*this);
    return true;
}

bool ClsCoreControl::StopApplication()
{
    ClsMultiPlayer::DestroyInstance();
    ClsFileDownloader::DestroyInstance();
    SettingsRelease();
    ClsEmailer::DestroyInstance();
    m_started = false;
    return Stop();
}
