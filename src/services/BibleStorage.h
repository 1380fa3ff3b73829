#pragma once
// The local store of Bible translations: one SQLite file per translation ("bible-" id
// ".sqlite") and the catalogue "catalog.sqlite" that lists them, both in the Bible folder.
// The Bibles screen validates files here before publishing them into the folder, and
// lists the catalogue. Every call opens and closes its own connections.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsDatabase;

// The application id of a Bible file: the bytes "LM7B" from the most significant.
inline constexpr int32_t kBibleApplicationId = ('L' << 24) | ('M' << 16) | ('7' << 8) | 'B';
inline constexpr int32_t kBibleFormatVersion = 1;
inline constexpr int32_t kBibleBusyTimeoutMs = 30000;

// The statements that make a Bible file's tables, in the order the importer runs them.
extern const char* const kBibleTableStatements[3];

class ClsBibleCatalogEntry {
public:
    int64_t id = 0;
    ClsString filename; // the full path once listed or published
    ClsString name;
    ClsString abbreviation;
    ClsString language;
    ClsString copyright;
};

// Checks a Bible file from outside (the copy of a file the user chose) on a read-only
// connection that trusts nothing in its schema. On success the entry holds its
// translation row.
bool ValidateBibleDatabase(const ClsString& path, ClsBibleCatalogEntry& entry, ClsString& error);
// Creates the folder (ending "/") when missing and opens its catalogue on the connection.
bool OpenBibleCatalog(const ClsString& folder, ClsDatabase& database, ClsString& error);
bool ListBibles(const ClsString& folder, ClsList<ClsBibleCatalogEntry>& entries, ClsString& error);
// Adds the translation to the catalogue and moves the finished file into the folder
// under its catalogue name, never replacing a file that lies there already.
bool PublishBible(const ClsString& folder, const ClsString& path, ClsBibleCatalogEntry& entry, ClsString& error);
// Sets "Bible storage failed: " and the connection's message; always false.
bool BibleStorageError(ClsDatabase& database, ClsString& error);
