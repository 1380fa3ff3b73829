#pragma once
// Brings the default connection's database to the current schema version one step at
// a time. Every step runs in a transaction of its own, with the new "version" written in
// that same transaction, so an interrupted or failed step leaves the database at the
// last completed version and is retried whole at the next start.

#include "foundation/ClsString.h"

#include <cstdint>

constexpr int32_t kDatabaseVersion = 30;

// The default connection's "version" setting; 0 when missing.
int32_t StoredDatabaseVersion();

// True when the database is at the current version and the closing statements succeeded
// (error empty). False with the first failing action's message in error; a database
// newer than this program is refused untouched.
bool UpgradeDatabase(ClsString& error);

// Test hook: called at the end of each step, before it commits; false rolls the step back
// as if the program had stopped there.
using UpgradeStepHook = bool (*)(int32_t from);
void SetUpgradeStepHook(UpgradeStepHook hook);
