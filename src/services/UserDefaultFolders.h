#pragma once
// Gives every account stored on this device its six default slide folders, each
// with its change-log entry, in the account's own transaction. Called once at
// start.

#include <cstdint>

// Creates the folders "Bible Verses", "Notices", "Sermon Notes", "Song Lyrics",
// "Prayers" and "Other" for the account.
bool CreateUserDefaultFolders(int64_t idUser);
void RegisterUserDefaultFolders();
