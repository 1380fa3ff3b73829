#pragma once
// On X11, SDL stores a window's legacy WM_NAME in an encoding named after the locale
// ("UTF-8"), which tools that read only WM_NAME (xdotool, older window managers)
// cannot decode under a UTF-8 locale. For an ASCII title this stores WM_NAME again as
// plain STRING; _NET_WM_NAME, which modern window managers read, is SDL's and stays.

struct SDL_Window;

void StorePlainWindowName(SDL_Window* window, const char* title);
