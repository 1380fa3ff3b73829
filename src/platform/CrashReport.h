#pragma once
// The crash report. When the program dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) it writes a short text file, the product name and ".dmp" in the
// content folder, naming the signal, the faulting thread and the backtrace with symbols
// and addresses, and then dies of the signal as it would have. The report holds no
// memory contents, so no token or password can leak into it. Each report replaces the
// one before; the application core offers to send it at the next start. SIGTERM and
// SIGINT are not crashes and leave no report.
//
// Threads: InstallCrashHandlers runs once at start-up, on the main thread. Every other
// thread calls PrepareThreadForCrashReports as it starts (ClsThread does this), so that
// even a stack overflow there is reported, and a thread whose body lets an exception
// escape calls WriteCrashReport before it ends.

#include "foundation/ClsString.h"

// Sets the report path (content folder ending in "/", product name and ".dmp") and
// installs the handlers, each on an alternate signal stack. False when the path is too
// long or a handler cannot be installed.
bool InstallCrashHandlers(const ClsString& contentFolder, const ClsString& productName);

// Gives the calling thread its own signal stack, freed when the thread ends.
bool PrepareThreadForCrashReports();

// Writes a report for the calling thread without a signal, naming the cause. Safe to
// call from a signal handler; does nothing before InstallCrashHandlers.
void WriteCrashReport(const char* cause);

// The report's path; empty before InstallCrashHandlers.
ClsString CrashReportPath();
