/*
 * Routes clipboard writes from any thread to SDL on the main thread and keeps the shared copy
 * current. A write from another thread is posted as a task and counted until it runs. Refresh
 * skips updating the copy while such writes are pending, so the copy is never overwritten with
 * text that a queued write is about to replace.
 */
#include "platform/sdl/SdlClipboard.h"

#include "platform/Clipboard.h"
#include "platform/sdl/ClsMainLoop.h"

#include <SDL2/SDL_clipboard.h>

#include <mutex>
#include <string>

namespace {

// Writes handed to the main thread and not yet done: a refresh meanwhile would read the
// text they replace, so it waits for them.
std::mutex g_pendingMutex;
int g_pendingWrites = 0;

bool HandOver(const ClsString& text)
{
    if (ClsMainLoop::IsMainThread())
        return SDL_SetClipboardText(text.Text()) == 0;
    // The task gets its own bytes because the caller's string may be gone by the time the main
    // thread runs it.
    std::string bytes(text.Text());
    // The lock is held past the post, so the task's decrement, which takes the same mutex, cannot
    // run before the increment below.
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    auto write = [bytes] {
        SDL_SetClipboardText(bytes.c_str());
        std::lock_guard<std::mutex> done(g_pendingMutex);
        --g_pendingWrites;
    };
    if (!ClsMainLoop::PostTask(write))
        return false;
    ++g_pendingWrites;
    return true;
}

} // namespace

namespace SdlClipboard {

void Install()
{
    SetClipboardWriter(HandOver);
    Refresh();
}

void Uninstall()
{
    SetClipboardWriter(nullptr);
}

bool SetTextNow(const ClsString& text)
{
    const bool done = SDL_SetClipboardText(text.Text()) == 0;
    UpdateClipboardCopy(text);
    return done;
}

bool GetTextNow(ClsString& text)
{
    if (!SDL_HasClipboardText())
        return false;
    char* bytes = SDL_GetClipboardText();
    const bool found = bytes && bytes[0];
    if (found)
        text = bytes;
    SDL_free(bytes);
    return found;
}

void Refresh()
{
    ClsString text;
    // When there is no clipboard text, the copy receives the default-made string.
    GetTextNow(text);
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    if (g_pendingWrites == 0)
        UpdateClipboardCopy(text);
}

} // namespace SdlClipboard
