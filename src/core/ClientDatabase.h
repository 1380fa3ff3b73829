#pragma once
// The start's database step: "client.db" in the data folder becomes the default
// connection at the current schema version. A file that cannot be upgraded is moved
// aside under a time-stamped name, so that the next start begins with a new database;
// the program then runs without a database and tells the operator. The operator can
// also ask for a new database by holding Shift and Control while the program starts.

#include "foundation/ClsString.h"

// Opens the data folder's (ending with "/") "client.db" with a busy time-out of
// 30000 ms and upgrades it. On failure the error text is what the start shows, and the
// log has the reason: "Failed to open database <path>", or "Database error : " and the
// upgrade's error, after which the connection is closed and the file moved to
// "client_%Y_%m_%d_%H_%M_%S.db" (current UTC time) in the same folder. A file written
// by a newer program is closed but left where it is, for that program to use again.
bool OpenClientDatabase(const ClsString& dataFolder, ClsString& error);

// Moves the data folder's "client.db" to "client_%Y_%m_%d_%H_%M_%S.db" (current UTC
// time) in the same folder; never replaces a file. False when nothing was moved.
bool MoveClientDatabaseAside(const ClsString& dataFolder);
