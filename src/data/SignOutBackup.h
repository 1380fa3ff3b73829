#pragma once
// The copy of "client.db" kept when a sign-in the server no longer accepts is ended
// (the data manager's forced sign-out), so that nothing unsent is lost. The copy holds
// everything but the sign-in itself: no "Sessions" row and no "session" setting, so the
// session token is nowhere in the file.

#include "foundation/ClsString.h"

#include <cstdint>

// Copies the default connection's database to a new file at path without its sign-in.
// The copy is made and cleaned in a private temporary database and only then written
// out, so the token never reaches the file. An existing file at path is never replaced
// (the copy then fails). False with SQLite's result code and message.
bool BackupWithoutSignIn(const ClsString& path, int32_t& resultCode, ClsString& error);

// The sign-out step: the copy in the data folder (which ends with "/"), named
// "before_logged_out_%Y_%m_%d_%H_%M_%S.db" by the current UTC time. A failure is only
// logged ("Backup client database before logout failed: %d '%s'\n"); the sign-out goes on.
bool BackupBeforeSignOut(const ClsString& dataFolder, ClsString& copyPath);
