#include "platform/sdl/ClsPlatformWindow.h"

#include "foundation/LogFile.h"
#include "platform/sdl/ClsMainLoop.h"
#include "platform/sdl/X11WindowName.h"

#include <SDL2/SDL.h>

void ListMonitors(ClsList<ClsMonitor>& monitors)
{
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0)
            continue;
        monitors.Append(ClsMonitor{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h, i == 0});
    }
}

bool ClsPlatformWindow::Open(const ClsString& title, bool external, const ClsPlacement& placement)
{
    if (m_window)
        return true;
    m_external = external;
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (external)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    const int width = placement.width > 0 ? placement.width : 640;
    const int height = placement.height > 0 ? placement.height : 480;
    m_window = SDL_CreateWindow(title.Text(), placement.x, placement.y, width, height, flags);
    if (!m_window) {
        LogPrintf("SDL_CreateWindow() failed: %s\n", SDL_GetError());
        return false;
    }
    m_id = SDL_GetWindowID(m_window);
    ClsMainLoop::AddWindow(this);
    Place(placement);
    StorePlainWindowName(m_window, title.Text());
    return true;
}

void ClsPlatformWindow::Place(const ClsPlacement& placement)
{
    if (!m_window)
        return;
    if (!placement.shown) {
        SDL_HideWindow(m_window);
        return;
    }
    SDL_SetWindowBordered(m_window, placement.borderless ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowPosition(m_window, placement.x, placement.y);
    SDL_SetWindowSize(m_window, placement.width, placement.height);
    // The external window shows behind the operator's window and leaves the focus there.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, m_external ? "1" : "0");
    SDL_ShowWindow(m_window);
    if (!m_external)
        SDL_RaiseWindow(m_window);
    Paint();
}

void ClsPlatformWindow::Raise()
{
    if (m_window)
        SDL_RaiseWindow(m_window);
}

void ClsPlatformWindow::Close()
{
    if (!m_window)
        return;
    ClsMainLoop::RemoveWindow(this);
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
    m_id = 0;
}

void ClsPlatformWindow::SetBackground(uint8_t red, uint8_t green, uint8_t blue)
{
    m_background[0] = red;
    m_background[1] = green;
    m_background[2] = blue;
    Paint();
}

void ClsPlatformWindow::HandleWindowEvent(const SDL_WindowEvent& event)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_SHOWN:
        Paint();
        break;
    default:
        break;
    }
}

void ClsPlatformWindow::Paint()
{
    if (!m_window || (SDL_GetWindowFlags(m_window) & SDL_WINDOW_HIDDEN))
        return;
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (!surface)
        return;
    SDL_FillRect(surface, nullptr,
        SDL_MapRGB(surface->format, m_background[0], m_background[1], m_background[2]));
    SDL_UpdateWindowSurface(m_window);
}
