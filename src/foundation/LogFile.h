#pragma once
// The process's one diagnostic text file. Every subsystem reports failures and events
// through LogPrintf; callers format whole lines and end them with "\n". Until the log
// is opened, and after it is closed, log calls format their text and drop it. All calls
// may come from any thread: one lock keeps every entry whole and keeps writes away from
// a file that is being closed, reopened or emptied. Not for signal handlers.

#include <cstdint>

inline constexpr int64_t kLogFileSizeLimit = 10000000;

// Opens the log at a UTF-8 path, emptied or for appending, unbuffered. With a log
// already open it keeps that one. Either way it writes "Opening LogFile : %x %X\n"
// with the local date and time.
void OpenLogFile(const char* path, bool append);
// Writes at most 1,023 bytes of formatted text; returns the bytes formatted, whether or
// not a log is open. The file is emptied once it grows past kLogFileSizeLimit.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "Closing LogFile : %x %X\n" and closes the log; nothing without an open log.
void CloseLogFile();
