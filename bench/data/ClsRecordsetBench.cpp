// 100,000 inserts in one transaction through ClsDatabase and ClsRecordset, beside the same
// inserts through the raw sqlite3 C API in the same run, each into a new file. The ratio
// is printed as a counter of the ClsRecordset runs (target: at most 1.2).
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "BenchScratchFolder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times 100,000 single-row inserts inside one transaction, once through ClsDatabase and
// ClsRecordset and once through the sqlite3 C API, each into a new file in a scratch folder. Both
// runners use the same table, the same statement text and the same prebuilt titles, so only the
// layer between caller and sqlite3 differs. Only the span from transaction begin to commit is
// timed; opening the file and creating the table stay outside it. BM_RecordsetInserts reports the
// recordset time as iteration time, with the ratio of summed times as a counter.
constexpr int kRows = 100000;
const char* const kCreate = "CREATE TABLE Plays (id INTEGER PRIMARY KEY, idUser INTEGER, title TEXT, duration REAL)";
const char* const kInsert = "INSERT INTO Plays(id, idUser, title, duration) VALUES(?, ?, ?, ?)";

// The titles are built once, on the first call, so string formatting never falls inside a timed
// span; element i is bound to the row with id i + 1.
const std::vector<ClsString>& Titles()
{
    static const std::vector<ClsString> titles = [] {
        std::vector<ClsString> t;
        for (int i = 0; i < kRows; ++i) {
            ClsString title;
            title.Format("Song title number %d, with some words", i);
            t.push_back(title);
        }
        return t;
    }();
    return titles;
}

using Clock = std::chrono::steady_clock;

// Returns the seconds from BeginTransaction through the commit. A failed open, create, step or
// commit aborts the process, so no run with a failure ever reports a time. BindId, BindText and
// BindDouble take indexes 0 to 3 for the same four placeholders that RunRaw binds as 1 to 4.
double RunRecordset(const std::string& path)
{
    ClsDatabase database;
    if (!database.Open(path.c_str(), 30000) || !database.Execute(kCreate))
        abort();
    const auto& titles = Titles();
    auto start = Clock::now();
    database.BeginTransaction();
    ClsRecordset insert(database);
    insert.Prepare(kInsert);
    for (int i = 0; i < kRows; ++i) {
        insert.BindId(0, i + 1);
        insert.BindId(1, 42, true);
        insert.BindText(2, titles[i]);
        insert.BindDouble(3, i * 0.25);
        if (!insert.Execute(false))
            abort();
    }
    insert.Finalize();
    if (!database.CommitTransaction())
        abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// textLife decides whether sqlite3 copies each title (SQLITE_TRANSIENT) or reads the caller's
// buffer in place (SQLITE_STATIC); the titles stay alive in the static vector for the whole run.
double RunRaw(const std::string& path, sqlite3_destructor_type textLife)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK
        || sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    const auto& titles = Titles();
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int64(insert, 1, i + 1);
        sqlite3_bind_int64(insert, 2, 42);
        sqlite3_bind_text(insert, 3, titles[i].Text(), static_cast<int>(titles[i].Length()), textLife);
        sqlite3_bind_double(insert, 4, i * 0.25);
        if (sqlite3_step(insert) != SQLITE_DONE)
            abort();
        // The reset lets the same prepared statement run again for the next row; every binding is
        // overwritten on the next pass.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    // The time is taken before sqlite3_close, so closing the file is not counted.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return seconds;
}

// Both loops run in each iteration, in alternating order, each into a new file.
void BM_RecordsetInserts(benchmark::State& state)
{
    // Sums over all iterations; the ratio is taken of the sums, so 1.1 s of recordset time against
    // 1.0 s raw gives 1.1.
    double recordset = 0, raw = 0;
    int round = 0;
    for (auto _ : state) {
        ScratchFolder folder;
        double mine, theirs;
        // Even rounds run the recordset first and odd rounds run raw first, so any advantage of
        // going first or second is split evenly between the two.
        if (round++ % 2 == 0) {
            mine = RunRecordset(folder.File("recordset.db"));
            theirs = RunRaw(folder.File("raw.db"), SQLITE_TRANSIENT);
        } else {
            theirs = RunRaw(folder.File("raw.db"), SQLITE_TRANSIENT);
            mine = RunRecordset(folder.File("recordset.db"));
        }
        // Only the recordset time becomes the iteration time; the raw time feeds only the ratio
        // and raw_ms.
        state.SetIterationTime(mine);
        recordset += mine;
        raw += theirs;
    }
    state.counters["ratio_vs_raw_sqlite3"] = recordset / raw;
    // Mean raw time per iteration in milliseconds: 10 iterations totalling 2.5 s give 250.
    state.counters["raw_ms"] = raw * 1000 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRows);
}

// For reference: the raw loop when the caller promises that its text outlives the step.
void BM_RawInsertsStaticText(benchmark::State& state)
{
    for (auto _ : state) {
        ScratchFolder folder;
        state.SetIterationTime(RunRaw(folder.File("raw.db"), SQLITE_STATIC));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

// Manual time with a fixed ten iterations, so creating and removing each ScratchFolder is never
// measured.
BENCHMARK(BM_RecordsetInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RawInsertsStaticText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
