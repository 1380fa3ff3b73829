/*
 * Runs the whole process in a fixed order, and each early exit removes the quit signals it
 * installed. Before any window exists, it takes the one-copy lock, prepares the folders, then sets
 * up crash handlers, thread hooks, proxy, log and main loop. Inside an inner block it builds the
 * application, starts its core loop and sends the start message. It then opens both windows and
 * runs the main loop until Quit. The teardown in the same block stops the application and the core
 * thread before closing windows and the log. After the block it undoes the process-wide setup in
 * reverse.
 */
#include "core/ProcessEntry.h"

#include "core/ClsCoreControl.h"
#include "foundation/ClsKeyboardManager.h"
#include "foundation/ClsThread.h"
#include "foundation/LogFile.h"
#include "foundation/ProgramGlobals.h"
#include "platform/CrashReport.h"
#include "platform/process/AppFolders.h"
#include "platform/process/ClsInstanceLock.h"
#include "platform/process/ProcessLocale.h"
#include "platform/process/Proxy.h"
#include "platform/process/QuitSignals.h"
#include "platform/sdl/ClsKeyboardInput.h"
#include "platform/sdl/ClsMainLoop.h"
#include "platform/sdl/ClsPlatformWindow.h"
#include "platform/sdl/MessageBox.h"
#include "platform/sdl/SdlClipboard.h"

namespace {

// Returned only when Acquire reports the lock held by another process; other results let the start
// go on.
constexpr int kExitAnotherCopyRuns = 255;
// The same value as an ordinary quit with code 0.
constexpr int kExitNoFolder = 0;

enum CloseQueryMessage : uint32_t {
    // Sent to ClsCloseQuery, not to the application, whose ids 0 to 5 it does not handle.
    kCloseQuery = 7,
};

// Asks the application on the core thread whether a window may close.
class ClsCloseQuery : public ClsMessageTarget {
public:
    // Keeps a reference: in RunProgram it is built after the application and destroyed before it.
    explicit ClsCloseQuery(ClsApplication& application) : m_application(application) {}
    bool HandleMessage(uint32_t messageId, void* data) override
    {
        // data must point at a bool for the answer. Other ids and a null pointer return false and
        // write nothing.
        if (messageId != kCloseQuery || !data)
            return false;
        *static_cast<bool*>(data) = m_application.QueryClose();
        return true;
    }

private:
    ClsApplication& m_application;
};

// The exit code of a run ended by a worker thread's exception.
constexpr int kExitThreadFailed = 1;

// A quit signal ends the main loop like an ordinary quit, with exit code 0.
void OnQuitSignal(int)
{
    ClsCoreControl::Quit(0);
}

void PrepareThread()
{
    PrepareThreadForCrashReports();
}

// A worker thread whose body let an exception escape: report it, then end in order (the
// failed thread has already let go of everyone waiting on it).
void OnThreadException(const char* threadName, const char* what)
{
    // The log and the crash report are written before the quit request, while the process is still
    // whole.
    LogPrintf("Thread %s ended by an exception: %s\n", threadName, what);
    WriteCrashReport(what);
    ClsCoreControl::Quit(kExitThreadFailed);
}

bool PrepareFolders(const EnvironmentLookup& environment)
{
    ClsList<ClsString> candidates;
    DataFolderCandidates(environment, g_productName, candidates);
    // The data folder is prepared first because the content folder's preparation is given it as
    // its second argument.
    if (!PrepareAppFolder(candidates, ClsString(), g_dataFolder)) {
        ShowErrorMessageBox("Error", "Cannot find a suitable directory to write data to.\n\nPlease contact support");
        return false;
    }
    // The list is reused, so the data folder's candidates must not reach the content folder.
    candidates.Clear();
    ContentFolderCandidates(environment, g_productName, candidates);
    if (!PrepareAppFolder(candidates, g_dataFolder, g_contentFolder)) {
        ShowErrorMessageBox("Error", "Cannot find a suitable directory to write content to.\n\nPlease contact support");
        return false;
    }
    return true;
}

void SetTheme()
{
    const float accentHue = 220.0f;
    // All colours share hue 220. Saturation 0 at value 1 makes the light colour white, and the
    // dark colours differ only in value (0.1 and 0.2).
    g_accentColour = ClsColourValue::FromHsv(accentHue, 0.7f, 1.0f);
    g_lightColour = ClsColourValue::FromHsv(accentHue, 0.0f, 1.0f);
    g_darkColour = ClsColourValue::FromHsv(accentHue, 0.1f, 0.1f);
    g_secondDarkColour = ClsColourValue::FromHsv(accentHue, 0.1f, 0.2f);
    g_regularFont = "inter-regular.ttf";
    g_boldFont = "inter-bold.ttf";
}

ClsPlacement Placement(bool external)
{
    ClsList<ClsMonitor> monitors;
    ListMonitors(monitors);
    ClsPlacementRequest request;
    request.external = external;
    // The external screen's own settings arrive with its view; until then it uses their
    // defaults: shown, on the automatic monitor, full screen.
    request.fullScreen = external;
    // Set for both windows alike; only external and full screen depend on which window this is.
    request.previewOnSingleMonitor = true;
    return PlaceWindow(monitors, request);
}

} // namespace

int RunProgram(const ClsProgramHooks& hooks)
{
    const EnvironmentLookup environment = ProcessEnvironment();
    InstallQuitSignals(OnQuitSignal);
    SetProcessLocale();

    ClsInstanceLock instanceLock;
    if (instanceLock.Acquire(ClsInstanceLock::LockFilePath(environment, g_productName))
        == ClsInstanceLock::kHeldElsewhere) {
        RemoveQuitSignals();
        return kExitAnotherCopyRuns;
    }

    g_resourceFolderPrefix = "";
    if (!PrepareFolders(environment)) {
        RemoveQuitSignals();
        return kExitNoFolder;
    }
    // Crash handlers need the content folder, so they can only start once PrepareFolders has
    // succeeded.
    InstallCrashHandlers(g_contentFolder, g_productName);
    SetThreadStartHook(PrepareThread);
    SetThreadExceptionHandler(OnThreadException);

    const ClsProxySetting proxy = ProxyFromEnvironment(environment);
    SetProcessProxy(proxy);
    g_proxyHost = proxy.host;

    OpenLogFile(ClsString::Concat(g_contentFolder, ClsString::ConcatText(g_productName, ".log")).Text(), false);
    // Stays 1 when the main loop cannot start; otherwise Run replaces it.
    int exitCode = 1;
    if (!ClsMainLoop::Init()) {
        CloseLogFile();
        RemoveQuitSignals();
        return exitCode;
    }
    SetTheme();

    {
        // The inner block destroys the application, and with it the core loop, before the keyboard
        // manager is deleted and the lock released below.
        ClsCoreControl application;
        application.SetStartHook(hooks.afterStart);
        ClsCloseQuery closeQuery(application);
        ClsMessageLoop& coreLoop = application.CoreLoop();
        // The core loop runs before the start message, which StartApplication then handles on the
        // core thread.
        coreLoop.Start(0);
        coreLoop.Send(&application, kApplicationStart, nullptr);

        // Window 0 is the operator's window, and window 1 the external screen.
        ClsPlatformWindow windows[2];
        windows[0].Open(g_productName, false, Placement(false));
        windows[1].Open(g_productName, true, Placement(true));
        windows[0].SetBackground(g_darkColour.red, g_darkColour.green, g_darkColour.blue);
        windows[1].SetBackground(0, 0, 0);
        // The external window sits behind the operator's window.
        windows[0].Raise();

        ClsKeyboardInput input(coreLoop, [&coreLoop, &closeQuery] {
            bool mayClose = true;
            // mayClose is read right after Send, so the window's close follows the core thread's
            // QueryClose answer.
            coreLoop.Send(&closeQuery, kCloseQuery, &mayClose);
            return mayClose;
        });
        ClsMainLoop::SetInput(&input);
        SdlClipboard::Install();

        // Blocks until Quit; the code passed to Quit becomes the process's exit code.
        exitCode = ClsMainLoop::Run();

        // The stop message goes while the core loop still runs, so StopApplication closes the
        // services on the core thread. Windows and the log close only after the core thread has
        // stopped.
        coreLoop.Send(&application, kApplicationStop, nullptr);
        coreLoop.Stop();
        SdlClipboard::Uninstall();
        ClsMainLoop::SetInput(nullptr);
        windows[0].Close();
        windows[1].Close();
        ClsMainLoop::Shutdown();
        CloseLogFile();
    }

    // After the block, the process-wide setup is undone in reverse order.
    ClsKeyboardManager::DeleteInstance();
    SetThreadExceptionHandler(nullptr);
    SetThreadStartHook(nullptr);
    instanceLock.Release();
    RemoveQuitSignals();
    return exitCode;
}
