#pragma once
// File tests, moves and folder creation by UTF-8 path, and the check of a single file
// name that every safe-folder operation applies. Paths built by the program use "/"
// between components; folders the program creates are private to the user (0700).

#include "foundation/ClsString.h"

// One path component that is safe to create on any system the program shares files
// with: not empty, not "." or "..", no control characters or any of / \ : * ? " < > |,
// no final "." or space, and not a reserved device name (con, prn, aux, nul, com1-9,
// lpt1-9, with or without an extension, in any case).
bool IsValidFileName(const ClsString& name);

// Creates every folder named by the part of the path before each "/" after the first
// byte; the part after the last "/" is not created, so folder paths end with "/". An
// existing folder is fine. False for an empty path or a folder that cannot be made.
bool MakeDirectories(const ClsString& path);

// A name of 8 random lower-case letters for which folder + name + suffix names nothing
// that exists yet. The name is not reserved: the caller creates the file exclusively.
bool MakeUniqueFileName(const ClsString& folder, const ClsString& suffix, ClsString& name);

// True when the path names something that exists and is not a folder.
bool FileExists(const ClsString& path);
bool DeleteFile(const ClsString& path);
// Moves a file or folder to a new path; fails when the target exists.
bool MoveFile(const ClsString& from, const ClsString& to);

// The one move that never replaces its target, relative to two open folders (or
// AT_FDCWD): renameat2 with RENAME_NOREPLACE, or on file systems without it a hard
// link to the new name followed by removal of the old one.
bool MoveNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to);
