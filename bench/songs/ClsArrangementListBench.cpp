// ClsArrangementList::LoadLibrary over 2,000 songs with 3,000 catalogue arrangements
// (target: under 300 ms), beside stepping the same statements through the raw sqlite3
// C API on the same connection. The ratio is printed as a counter of the load.
#include "data/ClsDatabase.h"
#include "data/SignedInUser.h"
#include "songs/ClsArrangement.h"
#include "songs/ClsArrangementSection.h"
#include "songs/ClsPage.h"
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"
#include "songs/ClsState.h"
#include "songs/ClsStructuredSong.h"
#include "songs/ClsTransition.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// 2,000 songs. Odd-numbered songs get two arrangements and even ones get one, which makes 3,000.
constexpr int kSongs = 2000;
constexpr int kSectionsPerSong = 4;
constexpr int kStatesPerSong = 3;

// A temporary folder for one benchmark run: mkdtemp fills in the XXXXXX, and the destructor
// removes the folder and everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumenary-bench-XXXXXX").string();
        // m_path is set only when mkdtemp succeeds.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Executes one SQL text on the default database and reports whether it succeeded.
bool Run(const std::string& sql)
{
    return ClsDatabase::DefaultDatabase().Execute(ClsString(sql.c_str()));
}

bool CreateSchema()
{
    if (!Run("CREATE TABLE Users (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '')"))
        return false;
    // The steps run in version order, and || stops at the first failure.
    if (!ClsStructuredSong::UpgradeSchema(5, 6) || !ClsSongFact::UpgradeTable(5, 6) || !ClsSection::UpgradeTable(5, 6)
        || !ClsState::UpgradeTable(5, 6) || !ClsRegion::UpgradeTable(5, 6) || !ClsTransition::UpgradeTable(5, 6)
        || !ClsArrangement::UpgradeTable(5, 6) || !ClsArrangementSection::UpgradeTable(5, 6)
        || !ClsPage::UpgradeTable(5, 6) || !ClsArrangement::UpgradeTable(6, 7)
        || !ClsArrangementSection::UpgradeTable(7, 8) || !ClsArrangement::UpgradeTable(8, 9)
        || !ClsStructuredSong::UpgradeSchema(25, 26) || !ClsStructuredSong::UpgradeSchema(26, 27))
        return false;
    return Run("CREATE TABLE ServiceItems (id INTEGER PRIMARY KEY,idService INTEGER NOT NULL,sequence INTEGER NOT "
               "NULL,idSong INTEGER NULL,idSlide INTEGER NULL,idSlideFolder INTEGER NULL,idArrangement INTEGER NULL)");
}

// Songs 1..2000, each with four sections, three states of two pages, a chain of
// transitions; every song one catalogue arrangement, every other song a second one;
// each arrangement four entries, the first with an overridden page.
bool Fill()
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    // One counter hands out the ids for sections, states, pages, transitions and entries, starting
    // above song and arrangement ids. An odd song uses 25 ids and an even song 20, so 45,000 in
    // all.
    int64_t next = 1000000;
    int64_t arrangement = 1;
    bool ok = true;
    // Each loop checks ok, so the first failed insert stops all further inserts and leads to the
    // rollback.
    for (int s = 1; s <= kSongs && ok; ++s) {
        std::string id = std::to_string(s);
        // Titles are (s × 7919) mod 2000. Because 7919 shares no factor with 2000, the titles are
        // all distinct and out of id order: song 1 gets "Song 1919" and song 2000 gets "Song 0".
        ok = Run("INSERT INTO StructuredSongs(id, productID, directory, title, subtitle, composer, version, downloaded, "
                 "downloadedVersion, key, catalogueStatus, availabilityNote, hasArtwork) VALUES(" + id + ", 'p" + id +
                 "', 'd" + id + "', 'Song " + std::to_string((s * 7919) % kSongs) + "', '', '', 1, 0, 0, 'C', "
                 "'available', '', 1)");
        // These ids are kept so the transitions and arrangement entries can refer to this song's
        // rows.
        std::vector<int64_t> sections, states;
        for (int k = 0; k < kSectionsPerSong && ok; ++k) {
            sections.push_back(next++);
            ok = Run("INSERT INTO Sections(id, idSong, name, sequence) VALUES(" + std::to_string(sections.back()) +
                     ", " + id + ", 'Section', " + std::to_string(k) + ")");
        }
        for (int k = 0; k < kStatesPerSong && ok; ++k) {
            states.push_back(next++);
            const std::string state = std::to_string(states.back());
            ok = Run("INSERT INTO States(id, idSong, name, duration, levelAcoustic) VALUES(" + state + ", " + id +
                     ", 'State', 20, 1)");
            // Each state gets two pages at offsets 0 and 8, with no arrangement section.
            for (int p = 0; p < 2 && ok; ++p)
                ok = Run("INSERT INTO Pages(id, idState, idArrangementSection, lyrics, offset) VALUES(" +
                         std::to_string(next++) + ", " + state + ", NULL, '[%3]Some words\nmore words', " +
                         std::to_string(p * 8) + ")");
        }
        // This gives two transitions per song: state k leads into section k + 1 and state k + 1.
        for (int k = 0; k + 1 < kStatesPerSong && ok; ++k)
            ok = Run("INSERT INTO Transitions(id, fromState, toSection, state, sequence) VALUES(" +
                     std::to_string(next++) + ", " + std::to_string(states[k]) + ", " +
                     std::to_string(sections[k + 1]) + ", " + std::to_string(states[k + 1]) + ", 1)");
        // s % 2 is 1 for odd songs, which get two arrangements.
        for (int a = 0; a < (s % 2 ? 2 : 1) && ok; ++a) {
            const std::string arr = std::to_string(arrangement++);
            ok = Run("INSERT INTO Arrangements(id, idSong, idUser, name, background, colourFrom, colourTo, capoPosition, "
                     "pitchChange, tempoChange) VALUES(" + arr + ", " + id + ", NULL, 'Arrangement " + arr +
                     "', '', 0, 0, 0, 0, 0)");
            for (int k = 0; k < kSectionsPerSong && ok; ++k) {
                const int64_t entry = next++;
                ok = Run("INSERT INTO ArrangementSections(id, idArrangement, idSection, sequence, name, playVocals) "
                         "VALUES(" + std::to_string(entry) + ", " + arr + ", " + std::to_string(sections[k]) + ", " +
                         std::to_string(k) + ", 'Entry', 1)");
                // The first entry of each arrangement gets its own page on state 0, tied to that
                // entry.
                if (ok && k == 0)
                    ok = Run("INSERT INTO Pages(id, idState, idArrangementSection, lyrics, offset) VALUES(" +
                             std::to_string(next++) + ", " + std::to_string(states[0]) + ", " +
                             std::to_string(entry) + ", 'Own words', 0)");
            }
        }
    }
    // A rollback leaves no partial library behind.
    if (!ok) {
        database.RollbackTransaction();
        return false;
    }
    return database.CommitTransaction();
}

// This is non-null only while one load is being recorded.
std::vector<std::string>* g_trace = nullptr;

int Trace(unsigned, void*, void* statement, void*)
{
    if (g_trace) {
        // For SQLITE_TRACE_STMT, the second pointer is the statement. The expanded text has its
        // bound values written in, so the statement can run again on its own.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        // A null expansion is stored as an empty string. sqlite3_free accepts null.
        g_trace->push_back(sql ? sql : "");
        sqlite3_free(sql);
    }
    // SQLite requires a trace callback to return 0.
    return 0;
}

// Steps every statement once, reading each column as the loads do.
double StepStatements(const std::vector<std::string>& statements)
{
    // Stepping uses the same connection, so cache and schema state match the load.
    sqlite3* handle = ClsDatabase::DefaultDatabase().Handle();
    const auto start = std::chrono::steady_clock::now();
    int64_t sink = 0;
    for (const std::string& sql : statements) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            continue;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Text columns count their bytes and every other column is read as an integer, so each
            // value is touched.
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
                    sink += sqlite3_column_bytes(statement, c);
                else
                    sink += sqlite3_column_int64(statement, c);
            }
        }
        sqlite3_finalize(statement);
    }
    // DoNotOptimize keeps the column reads from being dropped.
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadLibrary(benchmark::State& state)
{
    // The folder outlives the database, which is closed at the end of the function, before the
    // folder is removed.
    ScratchFolder folder;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.Open(ClsString(folder.File("client.db").c_str()), 30000) || !CreateSchema() || !Fill()) {
        state.SkipWithError("could not build the library");
        return;
    }
    SetSignedInUserId(0);
    std::vector<std::string> statements;
    // One untimed load records the exact statements the load issues, with their values.
    g_trace = &statements;
    sqlite3_trace_v2(database.Handle(), SQLITE_TRACE_STMT, Trace, nullptr);
    {
        // The list is scoped so that all of its statements run before tracing stops.
        ClsArrangementList list;
        list.LoadLibrary();
    }
    // Tracing is switched off before timing so the callback costs nothing in the loop.
    sqlite3_trace_v2(database.Handle(), 0, nullptr, nullptr);
    g_trace = nullptr;

    double loadSeconds = 0;
    double stepSeconds = 0;
    uint64_t count = 0;
    for (auto _ : state) {
        // The load is timed by hand as well, to form the ratio against stepping.
        const auto start = std::chrono::steady_clock::now();
        ClsArrangementList list;
        list.LoadLibrary();
        count = list.Count();
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Stepping is excluded from the framework's time, so the reported time is the load alone.
        state.PauseTiming();
        stepSeconds += StepStatements(statements);
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(count);
    state.counters["statements"] = static_cast<double>(statements.size());
    // For example, 0.25 s of loads over 0.1 s of stepping gives 2.5. It is 0 if nothing was
    // stepped.
    state.counters["ratio_to_stepping"] = stepSeconds > 0 ? loadSeconds / stepSeconds : 0;
    ClsDatabase::CloseDefault();
}

// Five iterations, each one loading the whole library.
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
