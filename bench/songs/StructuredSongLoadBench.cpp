// The load of a generated library of 2,000 structured songs (about 426,000 child rows)
// with every child, beside the time SQLite alone takes to step through the same
// statements and read their columns (the ratio is printed; target: object building adds
// at most 50%, a ratio of at most 1.5), and the reload of the same songs from the cache
// (target: under 20 ms).
#include "data/ClsDatabase.h"
#include "data/SignedInUser.h"
#include "songs/ClsStructuredSongSet.h"

#include "SongLibraryFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSongs = 2000;

using Clock = std::chrono::steady_clock;

class Library {
public:
    Library()
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                                                      : std::filesystem::temp_directory_path();
        std::string pattern = (base / "lumenary-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            abort();
        m_folder = pattern;
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        if (!database.Open((m_folder + "/client.db").c_str(), 30000) || !CreateSongSchema() || !FillLibrary(kSongs))
            abort();
        database.SetClientId(1);
        SetSignedInUserId(0);
    }
    ~Library()
    {
        StructuredSongCache().Clear();
        ClsDatabase::CloseDefault();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};

// The expanded text of every statement the load starts.
int Collect(unsigned, void* context, void* statement, void*)
{
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    static_cast<std::vector<std::string>*>(context)->push_back(sql ? sql : "");
    sqlite3_free(sql);
    return 0;
}

double LoadSeconds(size_t* songs, std::vector<std::string>* statements)
{
    sqlite3* handle = ClsDatabase::DefaultDatabase().Handle();
    if (statements)
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, Collect, statements);
    ClsStructuredSongSet set;
    set.all = true;
    auto start = Clock::now();
    if (!set.Load(""))
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *songs = set.Count();
    if (statements)
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    // Building is measured; the songs are released afterwards, outside the timing.
    StructuredSongCache().Clear();
    return seconds;
}

// Prepares each statement and steps through its rows, reading every column as the load's
// rows are read (numbers as numbers, texts as their bytes).
double RawSeconds(const std::vector<std::string>& statements)
{
    sqlite3* handle = ClsDatabase::DefaultDatabase().Handle();
    int64_t sink = 0;
    auto start = Clock::now();
    for (const std::string& sql : statements) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            abort();
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER: sink += sqlite3_column_int64(statement, c); break;
                case SQLITE_FLOAT: sink += static_cast<int64_t>(sqlite3_column_double(statement, c)); break;
                case SQLITE_TEXT:
                    sink += sqlite3_column_text(statement, c)[0];
                    sink += sqlite3_column_bytes(statement, c);
                    break;
                default: break;
                }
            }
        }
        sqlite3_finalize(statement);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
    return seconds;
}

void BM_LoadLibraryBesideSqlite(benchmark::State& state)
{
    Library library;
    std::vector<std::string> statements;
    size_t songs = 0;
    LoadSeconds(&songs, &statements); // warms the page cache and records the statements
    double load = 0, raw = 0;
    int round = 0;
    for (auto _ : state) {
        double mine, theirs;
        if (round++ % 2 == 0) {
            mine = LoadSeconds(&songs, nullptr);
            theirs = RawSeconds(statements);
        } else {
            theirs = RawSeconds(statements);
            mine = LoadSeconds(&songs, nullptr);
        }
        state.SetIterationTime(mine);
        load += mine;
        raw += theirs;
    }
    state.counters["songs"] = static_cast<double>(songs);
    state.counters["statements"] = static_cast<double>(statements.size());
    state.counters["ratio_vs_sqlite"] = load / raw;
    state.counters["sqlite_ms"] = raw * 1000 / static_cast<double>(state.iterations());
}

void BM_CachedReload(benchmark::State& state)
{
    Library library;
    ClsStructuredSongSet first(true);
    first.all = true;
    if (!first.Load("") || first.Count() != kSongs)
        abort();
    for (auto _ : state) {
        ClsStructuredSongSet set(true);
        set.all = true;
        if (!set.Load("") || set.Count() != kSongs)
            abort();
        benchmark::DoNotOptimize(set.Count());
    }
}

} // namespace

BENCHMARK(BM_LoadLibraryBesideSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CachedReload)->Unit(benchmark::kMillisecond);
