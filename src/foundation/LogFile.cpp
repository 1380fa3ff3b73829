/*
 * Keeps the one log stream behind a mutex, and every public call takes that lock before it touches
 * the stream. Each write goes through WriteLocked, which checks the size right after writing, so
 * the limit in the header is checked on every entry. The stream is unbuffered, so each fwrite
 * reaches the file at once and ftell reports the current size.
 */
#include "foundation/LogFile.h"

#include "foundation/ClsDateTime.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_logLock;
FILE* g_logStream = nullptr; // guarded by g_logLock

// Empties the file once it has grown past the limit and goes on writing there.
void CheckSizeLocked()
{
    // After a write the position is the file's end, so it stands for the file's size.
    long position = ftell(g_logStream);
    if (position <= kLogFileSizeLimit)
        return;
    // freopen closes the stream even when it fails, so a failure leaves no log.
    g_logStream = freopen(nullptr, "w", g_logStream);
    if (g_logStream)
        setvbuf(g_logStream, nullptr, _IONBF, 0);
}

void WriteLocked(const char* bytes, size_t count)
{
    fwrite(bytes, 1, count, g_logStream);
    CheckSizeLocked();
}

void WriteStampLocked(const char* pattern)
{
    ClsString line = ClsDateTime::NowLocal().Format(pattern);
    WriteLocked(line.Text(), line.Length());
}

} // namespace

void OpenLogFile(const char* path, bool append)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    if (!g_logStream) {
        if (!path)
            return;
        g_logStream = fopen(path, append ? "a" : "w");
        if (!g_logStream)
            return;
        setvbuf(g_logStream, nullptr, _IONBF, 0);
    }
    WriteStampLocked("Opening LogFile : %x %X\n");
}

int LogPrintf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need, e.g. 1500 for a long entry, so n is
    // cut to the 1,023 bytes the buffer really holds.
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    if (n > static_cast<int>(sizeof text) - 1)
        n = sizeof text - 1;
    std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logStream)
        WriteLocked(text, static_cast<size_t>(n));
    return n;
}

void CloseLogFile()
{
    std::lock_guard<std::mutex> lock(g_logLock);
    if (!g_logStream)
        return;
    WriteStampLocked("Closing LogFile : %x %X\n");
    // The closing stamp just written can empty the file, and a failed freopen leaves no stream to
    // close.
    if (!g_logStream)
        return;
    fflush(g_logStream);
    fclose(g_logStream);
    g_logStream = nullptr;
}
