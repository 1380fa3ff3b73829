#include "foundation/LogFile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<FILE*> g_logStream{nullptr};

// The current local date and time in the C library's locale forms (%x %X).
void WriteStamped(FILE* stream, const char* label)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[128];
    strftime(stamp, sizeof stamp, "%x %X", &local);
    fprintf(stream, "%s : %s\n", label, stamp);
}

// Empties the file once it has grown past the limit and goes on writing there.
void CheckSize(FILE* stream)
{
    long position = ftell(stream);
    if (position > kLogFileSizeLimit) {
        if (freopen(nullptr, "w", stream))
            setvbuf(stream, nullptr, _IONBF, 0);
        else
            g_logStream = nullptr;
    }
}

} // namespace

void OpenLogFile(const char* path, bool append)
{
    FILE* stream = g_logStream;
    if (!stream) {
        stream = fopen(path, append ? "a" : "w");
        if (!stream)
            return;
        setvbuf(stream, nullptr, _IONBF, 0);
        g_logStream = stream;
    }
    WriteStamped(stream, "Opening LogFile");
    CheckSize(stream);
}

int LogPrintf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    if (n > static_cast<int>(sizeof text) - 1)
        n = sizeof text - 1;
    FILE* stream = g_logStream;
    if (stream) {
        fwrite(text, 1, static_cast<size_t>(n), stream);
        CheckSize(stream);
    }
    return n;
}

void CloseLogFile()
{
    FILE* stream = g_logStream.exchange(nullptr);
    if (!stream)
        return;
    WriteStamped(stream, "Closing LogFile");
    fflush(stream);
    fclose(stream);
}
