// A generated "/songs/" reply of about 20 MB (structured songs with facts, sections,
// states with regions and pages, and transitions) parsed and merged into an empty
// library, beside a raw sqlite3 loop inserting the same rows with prepared statements in
// one transaction, each on a new copy of the same empty file. The ratio is printed
// (target: within 2.5x), and the peak resident memory of a child process that does one
// parse and merge, holding little else than the reply text when it starts (target:
// under 250 MB).
#include "data/ClsDatabase.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonWriter.h"
#include "songs/ClsStructuredSongSet.h"
#include "BenchScratchFolder.h"
#include "SongLibraryFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kReplyBytes = 20 * 1000 * 1000;
const char* const kTables[] = {"StructuredSongs", "SongFacts", "Sections", "States", "Regions", "Pages",
                               "Transitions"};

using Clock = std::chrono::steady_clock;

// One column value as SQLite gave it.
struct Value {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

struct Table {
    std::string insert;
    std::vector<std::vector<Value>> rows;
};

// The reply and the same rows as plain values, made once from a generated library.
struct Fixture {
    std::string reply;
    std::vector<Table> tables;
    size_t rowCount = 0;
    double peakMegabytes = 0;  // one parse and merge, in a child process
    double startMegabytes = 0; // the child's resident memory before it
};

std::string ReplyOf()
{
    ClsStructuredSongSet set;
    set.all = true;
    if (!set.Load(ClsSqlCondition()))
        abort();
    ClsJson array;
    array.MakeArray(set.Count());
    uint64_t index = 0;
    set.ForEach([&](const int64_t&, const ClsPointer<ClsStructuredSong>& song) {
        song->WriteJson(array.ElementRef(index++));
    });
    ClsString text;
    ClsJsonWriter writer;
    writer.Write(array, text);
    return text.Text();
}

Table ReadTable(sqlite3* db, const char* name)
{
    Table table;
    std::string select = std::string("SELECT * FROM ") + name;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        abort();
    const int columns = sqlite3_column_count(statement);
    table.insert = std::string("INSERT INTO ") + name + " VALUES(";
    for (int c = 0; c < columns; ++c)
        table.insert += c == 0 ? "?" : ", ?";
    table.insert += ")";
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<Value> row(columns);
        for (int c = 0; c < columns; ++c) {
            Value& value = row[c];
            value.type = sqlite3_column_type(statement, c);
            if (value.type == SQLITE_INTEGER)
                value.integer = sqlite3_column_int64(statement, c);
            else if (value.type == SQLITE_FLOAT)
                value.real = sqlite3_column_double(statement, c);
            else if (value.type != SQLITE_NULL)
                value.text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
        table.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return table;
}

double RunMerge(const std::string& path, const std::string& reply);

long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + strlen(field), nullptr, 10);
    }
    return -1;
}

// The peak resident memory (MB) of one parse and merge in a child process, counted from
// the child's start: the peak is reset first, so the parent's benchmark state shows
// only where the child touches it.
double PeakMegabytes(const ScratchFolder& folder, const std::string& reply, double& startMegabytes)
{
    const std::string path = folder.File("peak.db");
    CopyScratchFile(folder.File("empty.db"), path);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        abort();
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        long kilobytes[2] = {StatusKilobytes("VmRSS:"), 0};
        RunMerge(path, reply);
        kilobytes[1] = StatusKilobytes("VmHWM:");
        if (write(pipeEnds[1], kilobytes, sizeof kilobytes) != sizeof kilobytes)
            _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    long kilobytes[2] = {-1, -1};
    if (read(pipeEnds[0], kilobytes, sizeof kilobytes) != sizeof kilobytes)
        kilobytes[0] = kilobytes[1] = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    startMegabytes = kilobytes[0] / 1024.0;
    return kilobytes[1] / 1024.0;
}

// A library of as many songs as make a reply of about 20 MB, in source.db; empty.db gets
// the bare schema.
Fixture MakeFixture(const ScratchFolder& folder)
{
    // Each file on a new default connection: closing deletes the old one.
    if (!ClsDatabase::DefaultDatabase().Open(folder.File("empty.db").c_str(), 30000) || !CreateSongSchema())
        abort();
    ClsDatabase::CloseDefault();

    if (!ClsDatabase::DefaultDatabase().Open(folder.File("probe.db").c_str(), 30000) || !CreateSongSchema()
        || !FillLibrary(20))
        abort();
    const size_t perSong = ReplyOf().size() / 20;
    ClsDatabase::CloseDefault();
    StructuredSongCache().Clear();

    const int songs = static_cast<int>(kReplyBytes / perSong) + 1;
    Fixture fixture;
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.Open(folder.File("source.db").c_str(), 30000) || !CreateSongSchema() || !FillLibrary(songs))
        abort();
    fixture.reply = ReplyOf();
    StructuredSongCache().Clear();
    // Measured before the raw rows are read, so that the child starts with little more
    // than the reply text.
    malloc_trim(0);
    fixture.peakMegabytes = PeakMegabytes(folder, fixture.reply, fixture.startMegabytes);
    for (const char* name : kTables) {
        fixture.tables.push_back(ReadTable(database.Handle(), name));
        fixture.rowCount += fixture.tables.back().rows.size();
    }
    ClsDatabase::CloseDefault();
    return fixture;
}

double RunMerge(const std::string& path, const std::string& reply)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.Open(path.c_str(), 30000))
        abort();
    database.SetClientId(1);
    auto start = Clock::now();
    if (!ClsStructuredSongSet::MergeCatalogueReply(reply.c_str()))
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ClsDatabase::CloseDefault();
    StructuredSongCache().Clear();
    return seconds;
}

double RunRaw(const std::string& path, const Fixture& fixture)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        abort();
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    for (const Table& table : fixture.tables) {
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, table.insert.c_str(), -1, &insert, nullptr) != SQLITE_OK)
            abort();
        for (const std::vector<Value>& row : table.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                const int index = static_cast<int>(c) + 1;
                const Value& value = row[c];
                if (value.type == SQLITE_INTEGER)
                    sqlite3_bind_int64(insert, index, value.integer);
                else if (value.type == SQLITE_FLOAT)
                    sqlite3_bind_double(insert, index, value.real);
                else if (value.type == SQLITE_NULL)
                    sqlite3_bind_null(insert, index);
                else
                    sqlite3_bind_text(insert, index, value.text.c_str(), static_cast<int>(value.text.size()),
                                      SQLITE_STATIC);
            }
            if (sqlite3_step(insert) != SQLITE_DONE)
                abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return seconds;
}

void BM_SongsReplyBesideRawInserts(benchmark::State& state)
{
    SetSignedInUserId(0);
    ScratchFolder folder;
    const Fixture fixture = MakeFixture(folder);
    const std::string empty = folder.File("empty.db");
    double merge = 0, raw = 0;
    int round = 0;
    for (auto _ : state) {
        CopyScratchFile(empty, folder.File("merge.db"));
        CopyScratchFile(empty, folder.File("raw.db"));
        double mine, theirs;
        if (round++ % 2 == 0) {
            mine = RunMerge(folder.File("merge.db"), fixture.reply);
            theirs = RunRaw(folder.File("raw.db"), fixture);
        } else {
            theirs = RunRaw(folder.File("raw.db"), fixture);
            mine = RunMerge(folder.File("merge.db"), fixture.reply);
        }
        state.SetIterationTime(mine);
        merge += mine;
        raw += theirs;
    }
    state.counters["ratio_vs_raw_sqlite3"] = merge / raw;
    state.counters["raw_ms"] = raw * 1000 / static_cast<double>(state.iterations());
    state.counters["reply_MB"] = static_cast<double>(fixture.reply.size()) / 1e6;
    state.counters["rows"] = static_cast<double>(fixture.rowCount);
    state.counters["peak_rss_MB"] = fixture.peakMegabytes;
    state.counters["child_start_rss_MB"] = fixture.startMegabytes;
}

} // namespace

BENCHMARK(BM_SongsReplyBesideRawInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
