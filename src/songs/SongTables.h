#pragma once
// Small pieces shared by the table classes of structured songs: the schema step that
// creates a table, and JSON members written one at a time.

#include "foundation/ClsJson.h"

#include <cstdint>

// Runs the CREATE statement at the step from version 5 to 6; every other step succeeds
// without SQL. False when the statement fails.
bool CreateSongTableAtStep(int32_t from, int32_t to, const char* createStatement);

// Sets json[key] to value (json becomes an object when it is not one).
inline void SetJsonMember(ClsJson& json, const char* key, ClsJson value)
{
    json.SetMember(key, value);
}
