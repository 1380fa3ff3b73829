#pragma once
// Opening web pages, mail addresses and the program's own files with the desktop's
// default application. The target goes to xdg-open as its one argument, never through
// a shell, and only when it is an http, https or mailto address written with plain URL
// characters, or a path inside a folder the program registered as its own (the data and
// content folders), reached without symbolic links.

#include "foundation/ClsString.h"

#include <functional>

// Registers a folder whose files and sub-folders may be opened (with or without a final "/").
void AddShellOpenFolder(const ClsString& folder);
// Forgets every registered folder (for tests and shut-down).
void ClearShellOpenFolders();

// Whether OpenWithShell would hand the target over.
bool IsShellOpenable(const ClsString& target);

// Starts xdg-open for the target and returns at once; true when it was started. The
// optional function is called with xdg-open's exit status on a watcher thread.
bool OpenWithShell(const ClsString& target, std::function<void(int exitCode)> done = {});
