#pragma once
// The process's one diagnostic text file. Every subsystem reports failures and events
// through LogPrintf; callers format whole lines and end them with "\n". Until the log
// is opened, and after it is closed, log calls format their text and drop it.

#include <cstdint>

inline constexpr int64_t kLogFileSizeLimit = 10000000;

// Opens the log at a UTF-8 path, emptied or for appending, unbuffered. With a log
// already open it keeps that one. Either way it writes the opening line.
void OpenLogFile(const char* path, bool append);
// Writes at most 1,023 bytes of formatted text; returns the bytes written.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CloseLogFile();
