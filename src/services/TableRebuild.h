#pragma once
// Rebuilds a table of the local database in one schema step: the old table is renamed
// to a temporary name, the new one created and filled from it, and the temporary table
// dropped, all in one transaction. A temporary table left by an interrupted older run
// is recovered first instead of being dropped. Used by the slides and the service
// items; core thread only.

#include <cstdint>

struct TableRebuild {
    const char* table = nullptr;     // "Slides"
    const char* temporary = nullptr; // "TempSlides"
    const char* rows = nullptr;      // "slides": what the log lines call the rows
    const char* create = nullptr;    // CREATE TABLE of the new form
    const char* copy = nullptr;      // INSERT ... SELECT ... FROM the temporary table
    const char* after = nullptr;     // optional statement run after the copy
    // Test hook: called right after the old table has been renamed; false stops the
    // step there as if the program had been interrupted.
    bool (*interruption)(int32_t from) = nullptr;
    int32_t from = 0;                // the version the step leaves
};

// Foreign keys are turned off before the transaction begins (the pragma is ignored
// inside one) and back on after it when they were on; false when the rebuild is asked
// for inside a transaction with foreign keys on, or when any statement fails (then
// nothing of it is kept).
bool RebuildTable(const TableRebuild& rebuild);
