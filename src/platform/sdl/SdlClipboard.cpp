#include "platform/sdl/SdlClipboard.h"

#include "platform/sdl/ClsMainLoop.h"

#include <SDL2/SDL_clipboard.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_copyMutex;
std::string g_copy; // a std::string: the copy is shared between threads, a ClsString is not
// Writes handed to the main thread and not yet done; a refresh meanwhile would read
// the text they replace.
int g_pendingWrites = 0;

void StoreCopy(const char* text)
{
    std::lock_guard<std::mutex> lock(g_copyMutex);
    g_copy = text ? text : "";
}

} // namespace

namespace SdlClipboard {

bool GetText(ClsString& text)
{
    std::lock_guard<std::mutex> lock(g_copyMutex);
    if (g_copy.empty())
        return false;
    text = ClsString::FromBytes(g_copy.data(), g_copy.size());
    return true;
}

bool SetText(const ClsString& text)
{
    std::string bytes(text.Text());
    if (ClsMainLoop::IsMainThread()) {
        StoreCopy(bytes.c_str());
        return SDL_SetClipboardText(bytes.c_str()) == 0;
    }
    std::lock_guard<std::mutex> lock(g_copyMutex);
    auto write = [bytes] {
        SDL_SetClipboardText(bytes.c_str());
        std::lock_guard<std::mutex> done(g_copyMutex);
        --g_pendingWrites;
    };
    if (!ClsMainLoop::PostTask(write))
        return false;
    ++g_pendingWrites;
    g_copy = bytes;
    return true;
}

void Refresh()
{
    char* text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    {
        std::lock_guard<std::mutex> lock(g_copyMutex);
        if (g_pendingWrites == 0)
            g_copy = text ? text : "";
    }
    SDL_free(text);
}

} // namespace SdlClipboard
