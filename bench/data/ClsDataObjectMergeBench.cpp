// A merge (flags 3) of 5,000 stored rows with an incoming set of the same 5,000 rows, of
// which 500 changed, and 500 new rows, beside a hand-written sqlite3 loop running the
// same 500 UPDATE and 500 INSERT statements in one transaction, each on a new copy of
// the same file. The ratio is printed as a counter of the merge runs (target: within 2x).
#include "data/ClsDataObject.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsStatementCache.h"
#include "BenchScratchFolder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kStored = 5000;
constexpr int kChanged = 500;
constexpr int kNew = 500;
// This is 8 shifted into the upper 32 bits; new rows take this plus their index, so their ids
// never meet the stored ids 1 to 5,000.
constexpr int64_t kOtherDevice = int64_t{8} << 32;

const char* const kCreate = "CREATE TABLE Tracks (id INTEGER PRIMARY KEY, title TEXT NOT NULL, artist TEXT NOT NULL, "
                            "tempo REAL NOT NULL, plays INTEGER NOT NULL)";
const char* const kInsert = "INSERT INTO Tracks(id, title, artist, tempo, plays) VALUES(?, ?, ?, ?, ?)";
const char* const kUpdate = "UPDATE Tracks SET title = ?, artist = ?, tempo = ?, plays = ? WHERE id = ?";

// A row of Tracks as the data-object layer sees it; the four fields after id map to the columns in
// kCreate's order.
class ClsTrack : public ClsDataObject<ClsTrack> {
public:
    ClsString title;
    ClsString artist;
    double tempo = 0;
    int32_t plays = 0;

    bool Insert() override
    {
        // A function-local static, so one counter is kept across every insert of every run in the
        // process; AllocateId is given the table, id and this counter before id is bound.
        static ClsPointer<int64_t> counter;
        if (!ClsDatabase::DefaultDatabase().AllocateId("Tracks", id, counter))
            return false;
        ClsCachedStatement insert(kInsert);
        // ClsCachedStatement numbers parameters from 0, unlike the 1-based sqlite3_bind calls
        // below; the && chain stops at the first failed step and returns false.
        return insert.IsPrepared() && insert->BindId(0, id) && insert->BindText(1, title)
               && insert->BindText(2, artist) && insert->BindDouble(3, tempo) && insert->BindInt(4, plays)
               && insert.Execute();
    }
    bool Update() override
    {
        ClsCachedStatement update(kUpdate);
        return update.IsPrepared() && update->BindText(0, title) && update->BindText(1, artist)
               && update->BindDouble(2, tempo) && update->BindInt(3, plays) && update->BindId(4, id)
               && update.Execute();
    }
    bool SaveIfChanged(ClsTrack& other) override
    {
        // An incoming row equal in all four columns yields true with no write; of the 5,000
        // incoming rows that match stored ids, only the 500 retitled ones differ here.
        if (title.Equals(other.title) && artist.Equals(other.artist) && tempo == other.tempo
            && plays == other.plays)
            return true;
        return SaveChanges(other);
    }
    bool ReadRow(ClsRecordset& row)
    {
        // Reads columns by position, so it depends on Load selecting id, title, artist, tempo and
        // plays in that order.
        return row.GetInt64(0, id) && row.GetText(1, title) && row.GetText(2, artist) && row.GetDouble(3, tempo)
               && row.GetInt(4, plays);
    }
};

class ClsTrackSet : public ClsDataObjectSet<ClsTrack> {
public:
    bool Load(const ClsSqlCondition& where) override
    {
        return LoadReplacing("SELECT id, title, artist, tempo, plays FROM Tracks", where);
    }
};

// For i = 10, a changed row gives "Song number 10 (live)" and an unchanged one gives "Song number
// 10".
ClsString Title(int i, bool changed)
{
    ClsString title;
    title.Format("Song number %d%s", i, changed ? " (live)" : "");
    return title;
}

// Binds the columns of track i (its title changed or not) to the INSERT.
void BindInsert(sqlite3_stmt* insert, int64_t id, int i, bool changed)
{
    ClsString title = Title(i, changed);
    sqlite3_bind_int64(insert, 1, id);
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because title is destroyed when
    // this function returns, before the step.
    sqlite3_bind_text(insert, 2, title.Text(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "Some Artist", -1, SQLITE_TRANSIENT);
    // Tempo runs 100 to 139 and plays 0 to 6, the same formulas IncomingTrack and RunRaw use, so
    // only titles ever differ.
    sqlite3_bind_double(insert, 4, 100 + i % 40);
    sqlite3_bind_int(insert, 5, i % 7);
}

// The 5,000 stored rows, written once into a file that each run copies.
void MakeStoredFile(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    // All 5,000 inserts run in one transaction, with ids equal to their index, 1 to 5,000.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = 1; i <= kStored; ++i) {
        BindInsert(insert, i, i, false);
        if (sqlite3_step(insert) != SQLITE_DONE)
            abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Every tenth stored row changed, and the new rows with the ids of another device.
bool IsChanged(int i)
{
    // 5,000 / 500 = 10, so rows 10, 20, … 5,000 are the 500 changed ones.
    return i % (kStored / kChanged) == 0;
}

ClsPointer<ClsTrack> IncomingTrack(int i)
{
    ClsPointer<ClsTrack> track = ClsPointer<ClsTrack>::Make();
    const bool isNew = i > kStored;
    // Indexes above 5,000 are new: i = 5,001 gets id kOtherDevice + 5,001 and never a changed
    // title.
    track->id = isNew ? kOtherDevice + i : i;
    track->title = Title(i, !isNew && IsChanged(i));
    track->artist = "Some Artist";
    track->tempo = 100 + i % 40;
    track->plays = i % 7;
    return track;
}

using Clock = std::chrono::steady_clock;

double RunMerge(const std::string& path)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.Open(path.c_str(), 30000))
        abort();
    database.SetClientId(7);
    ClsTrackSet local, incoming;
    // Loading the stored rows and building the 5,500 incoming ones happen before the clock starts,
    // so only Merge is timed.
    if (!local.Load(""))
        abort();
    for (int i = 1; i <= kStored + kNew; ++i)
        incoming.Add(IncomingTrack(i));
    auto start = Clock::now();
    if (!local.Merge(incoming, kMergeInsert | kMergeUpdate))
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ClsDatabase::CloseDefault();
    return seconds;
}

double RunRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so the copied file must already exist.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        abort();
    // The clock starts before BEGIN and stops after COMMIT, so the raw time includes the commit.
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, kUpdate, -1, &update, nullptr);
    for (int i = 1; i <= kStored; ++i) {
        if (!IsChanged(i))
            continue;
        ClsString title = Title(i, true);
        sqlite3_bind_text(update, 1, title.Text(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, "Some Artist", -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(update, 3, 100 + i % 40);
        sqlite3_bind_int(update, 4, i % 7);
        // The id is the fifth parameter because kUpdate puts WHERE id last.
        sqlite3_bind_int64(update, 5, i);
        if (sqlite3_step(update) != SQLITE_DONE)
            abort();
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = kStored + 1; i <= kStored + kNew; ++i) {
        // New rows take the same ids and values as IncomingTrack's new tracks.
        BindInsert(insert, kOtherDevice + i, i, false);
        if (sqlite3_step(insert) != SQLITE_DONE)
            abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return seconds;
}

// Both runs in each iteration, in alternating order, each on its own copy.
void BM_MergeBesideRawLoop(benchmark::State& state)
{
    ScratchFolder folder;
    const std::string stored = folder.File("stored.db");
    MakeStoredFile(stored);
    double merge = 0, raw = 0;
    int round = 0;
    for (auto _ : state) {
        CopyScratchFile(stored, folder.File("merge.db"));
        CopyScratchFile(stored, folder.File("raw.db"));
        double mine, theirs;
        if (round++ % 2 == 0) {
            mine = RunMerge(folder.File("merge.db"));
            theirs = RunRaw(folder.File("raw.db"));
        } else {
            theirs = RunRaw(folder.File("raw.db"));
            mine = RunMerge(folder.File("merge.db"));
        }
        // Only the merge time is reported per iteration; the raw time goes only into the counters.
        state.SetIterationTime(mine);
        merge += mine;
        raw += theirs;
    }
    // The ratio uses totals over all iterations, so a merge of 40 ms against a raw run of 25 ms
    // gives 1.6; raw_ms is the raw average per iteration.
    state.counters["ratio_vs_raw_sqlite3"] = merge / raw;
    state.counters["raw_ms"] = raw * 1000 / static_cast<double>(state.iterations());
}

} // namespace

// Twenty iterations, each reporting the manual merge time in milliseconds.
BENCHMARK(BM_MergeBesideRawLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
