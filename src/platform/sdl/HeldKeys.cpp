#include "platform/sdl/HeldKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

bool KeyDown(Display* display, const char keys[32], KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    return code != 0 && (keys[code / 8] >> (code % 8)) & 1;
}

} // namespace

bool ShiftAndControlHeld()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const bool held = (KeyDown(display, keys, XK_Shift_L) || KeyDown(display, keys, XK_Shift_R))
                      && (KeyDown(display, keys, XK_Control_L) || KeyDown(display, keys, XK_Control_R));
    XCloseDisplay(display);
    return held;
}
