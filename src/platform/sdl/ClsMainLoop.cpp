#include "platform/sdl/ClsMainLoop.h"

#include "foundation/LogFile.h"
#include "platform/sdl/ClsPlatformWindow.h"
#include "platform/sdl/SdlClipboard.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Task = std::function<void()>;

std::mutex g_postMutex;          // guards g_taskEvent against Shutdown
uint32_t g_taskEvent = 0;        // SDL user event type of tasks; 0 when not running
std::thread::id g_mainThread;
std::atomic<bool> g_quitPosted{false};
std::atomic<int> g_exitCode{0};
ClsMainLoopInput* g_input = nullptr;
std::vector<ClsPlatformWindow*> g_windows; // main thread only

ClsPlatformWindow* WindowById(uint32_t id)
{
    for (ClsPlatformWindow* window : g_windows)
        if (window->Id() == id)
            return window;
    return nullptr;
}

} // namespace

bool ClsMainLoop::Init()
{
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (g_taskEvent)
        return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing a window is the program's decision, never SDL's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Only the subsystems of this loop: the sound device starts and ends its own.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        LogPrintf("SDL_InitSubSystem() failed: %s\n", SDL_GetError());
        return false;
    }
    const uint32_t type = SDL_RegisterEvents(1);
    if (type == uint32_t(-1)) {
        LogPrintf("SDL_RegisterEvents() failed\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    g_taskEvent = type;
    g_mainThread = std::this_thread::get_id();
    // A quit asked for before SDL ran (a signal early in start-up) still ends Run.
    if (g_quitPosted) {
        SDL_Event event = {};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }
    return true;
}

void ClsMainLoop::Shutdown()
{
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (!g_taskEvent)
        return;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, g_taskEvent, g_taskEvent) == 1)
        delete static_cast<Task*>(event.user.data1);
    g_taskEvent = 0;
    // The next Init starts afresh (tests run several loops in one process).
    g_quitPosted = false;
    g_exitCode = 0;
    g_windows.clear();
    g_input = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    // The last subsystem out also ends SDL's own services (its D-Bus connection).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

bool ClsMainLoop::IsRunning()
{
    std::lock_guard<std::mutex> lock(g_postMutex);
    return g_taskEvent != 0;
}

bool ClsMainLoop::IsMainThread()
{
    return std::this_thread::get_id() == g_mainThread;
}

int ClsMainLoop::Run()
{
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_QUIT)
            break;
        Dispatch(event);
    }
    return g_exitCode;
}

void ClsMainLoop::PostQuit(int exitCode)
{
    bool expected = false;
    if (!g_quitPosted.compare_exchange_strong(expected, true))
        return;
    g_exitCode = exitCode;
    SDL_Event event = {};
    event.type = SDL_QUIT;
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (g_taskEvent)
        SDL_PushEvent(&event);
}

bool ClsMainLoop::PostTask(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (!g_taskEvent || g_quitPosted)
        return false;
    SDL_Event event = {};
    event.type = g_taskEvent;
    event.user.data1 = new Task(std::move(task));
    if (SDL_PushEvent(&event) != 1) {
        delete static_cast<Task*>(event.user.data1);
        return false;
    }
    return true;
}

void ClsMainLoop::SetInput(ClsMainLoopInput* input)
{
    g_input = input;
}

void ClsMainLoop::AddWindow(ClsPlatformWindow* window)
{
    g_windows.push_back(window);
}

void ClsMainLoop::RemoveWindow(ClsPlatformWindow* window)
{
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
        if (*it == window) {
            g_windows.erase(it);
            return;
        }
    }
}

void ClsMainLoop::Dispatch(const SDL_Event& event)
{
    if (event.type == g_taskEvent) {
        Task* task = static_cast<Task*>(event.user.data1);
        (*task)();
        delete task;
        return;
    }
    switch (event.type) {
    case SDL_CLIPBOARDUPDATE:
        SdlClipboard::Refresh();
        break;
    case SDL_KEYDOWN:
        if (g_input)
            g_input->OnKeyDown(event.key);
        break;
    case SDL_TEXTINPUT:
        if (g_input)
            g_input->OnTextInput(event.text.text);
        break;
    case SDL_WINDOWEVENT: {
        ClsPlatformWindow* window = WindowById(event.window.windowID);
        if (!window)
            break;
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            // Another program may have changed the clipboard while we were away, and
            // SDL reports changes only when we lose ownership.
            SdlClipboard::Refresh();
        } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (!g_input || g_input->OnCloseRequest(*window))
                PostQuit(0);
            break;
        }
        window->HandleWindowEvent(event.window);
        break;
    }
    default:
        break;
    }
}
