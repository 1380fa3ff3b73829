/*
 * Reports the error on stderr first, then in an SDL error box with no parent window.
 */
#include "platform/sdl/MessageBox.h"

#include <SDL2/SDL_messagebox.h>

#include <cstdio>

void ShowErrorMessageBox(const char* title, const char* text)
{
    fprintf(stderr, "%s: %s\n", title, text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}
