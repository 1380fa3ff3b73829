#pragma once
// One top-level SDL window of the program: the operator's main window or the external
// window for the projector. It is created, placed and closed on the main thread. Until
// a display draws into it, it shows a plain background colour.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"
#include "platform/sdl/WindowPlacement.h"

#include <SDL2/SDL_events.h>

#include <cstdint>

struct SDL_Window;

// The monitors as SDL reports them, in its order; SDL lists the primary one first.
void ListMonitors(ClsList<ClsMonitor>& monitors);

class ClsPlatformWindow {
public:
    ClsPlatformWindow() = default;
    ClsPlatformWindow(const ClsPlatformWindow&) = delete;
    ClsPlatformWindow& operator=(const ClsPlatformWindow&) = delete;
    ~ClsPlatformWindow() { Close(); }

    // Creates the window with its title and shows it where the placement says (hidden
    // when the placement is not shown). The external window never takes the focus.
    bool Open(const ClsString& title, bool external, const ClsPlacement& placement);
    void Place(const ClsPlacement& placement);
    // Puts the window above the program's other window.
    void Raise();
    void Close();

    bool IsOpen() const { return m_window != nullptr; }
    bool IsExternal() const { return m_external; }
    uint32_t Id() const { return m_id; }
    SDL_Window* Handle() const { return m_window; }

    void SetBackground(uint8_t red, uint8_t green, uint8_t blue);
    // Main loop: events of this window other than the close request.
    void HandleWindowEvent(const SDL_WindowEvent& event);

private:
    void Paint();

    SDL_Window* m_window = nullptr;
    uint32_t m_id = 0;
    bool m_external = false;
    uint8_t m_background[3] = {0, 0, 0};
};
