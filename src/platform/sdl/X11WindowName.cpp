/*
 * Rewrites an X11 window's WM_NAME as plain text, for ASCII titles only, and flushes so the change
 * is sent at once.
 */
#include "platform/sdl/X11WindowName.h"

#include <SDL2/SDL_syswm.h>

#include <X11/Xlib.h>

void StorePlainWindowName(SDL_Window* window, const char* title)
{
    for (const char* c = title; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            return;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the caller's SDL version filled in before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XStoreName(info.info.x11.display, info.info.x11.window, title);
    XFlush(info.info.x11.display);
}
