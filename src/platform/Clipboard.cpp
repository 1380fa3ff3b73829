#include "platform/Clipboard.h"

#include <mutex>

namespace {

std::mutex g_mutex;
ClsClipboardWriter g_writer;
ClsString g_copy;

} // namespace

void SetClipboardWriter(ClsClipboardWriter writer)
{
    std::lock_guard lock(g_mutex);
    g_writer = std::move(writer);
}

void UpdateClipboardCopy(const ClsString& text)
{
    std::lock_guard lock(g_mutex);
    g_copy = text;
}

bool GetClipboardText(ClsString& text)
{
    std::lock_guard lock(g_mutex);
    if (g_copy.IsEmpty())
        return false;
    text = g_copy;
    return true;
}

bool SetClipboardText(const ClsString& text)
{
    ClsClipboardWriter writer;
    {
        std::lock_guard lock(g_mutex);
        writer = g_writer;
    }
    // Called outside the lock: a writer may refresh the copy itself.
    if (!writer || !writer(text))
        return false;
    // Reads right after the write see the new text before the change event arrives.
    std::lock_guard lock(g_mutex);
    g_copy = text;
    return true;
}
