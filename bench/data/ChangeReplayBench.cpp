// The replay of a change reply: 10,000 received rows over 2,000 objects (1,000 slides
// and 1,000 services of two items each, five rows per object: an insert and four edits,
// written by another device) stored in the log and applied, in the sync engine's
// transaction, on a new copy of a database with the whole schema each run. Target:
// under 1 s.
#include "core/UpgradeDatabase.h"
#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "services/SyncTables.h"
#include "BenchScratchFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kObjects = 1000; // of each kind
constexpr int kRowsPerObject = 5;
constexpr int64_t kUser = 5;
// This is 8 shifted into the upper 32 bits, and every generated id is this plus an offset from its
// own range: slides 1 to 1,000, services 10,000 to 10,999, received rows from 100,001.
constexpr int64_t kOtherDevice = int64_t{8} << 32;

using Clock = std::chrono::steady_clock;

void SetMember(ClsJson& object, const char* key, ClsJson value)
{
    object.SetMember(key, value);
}

int64_t SlideId(int i)
{
    return kOtherDevice + 1 + i;
}
int64_t ServiceId(int i)
{
    return kOtherDevice + 10000 + i;
}

ClsJson SlideSnapshot(int i, int version)
{
    ClsJson slide;
    SetMember(slide, "id", ClsJson::FromId(SlideId(i)));
    SetMember(slide, "idUser", ClsJson::FromId(kUser));
    ClsString name;
    name.Format("Slide %d, version %d", i, version);
    SetMember(slide, "name", ClsJson::FromString(name));
    SetMember(slide, "text", ClsJson::FromText("Words of the slide\n\nSecond page"));
    return slide;
}

ClsJson ServiceSnapshot(int i, int version)
{
    ClsJson service;
    SetMember(service, "id", ClsJson::FromId(ServiceId(i)));
    SetMember(service, "idUser", ClsJson::FromId(kUser));
    ClsString name;
    name.Format("Service %d, version %d", i, version);
    SetMember(service, "name", ClsJson::FromString(name));
    ClsJson& items = service.MemberRef("items");
    items.MakeArray(2);
    // For i = 999, k = 1 and version 4 the item points at slide (999 + 1 + 4) % 1000 = 4, and each
    // later version moves it one slide on.
    for (int k = 0; k < 2; ++k) {
        ClsJson& item = items.ElementRef(k);
        // Item ids are four times the service id plus 0 or 1, so items of different services never
        // share an id; for service 0 they are 4 × kOtherDevice + 40,000 and + 40,001.
        SetMember(item, "id", ClsJson::FromId(ServiceId(i) * 4 + k));
        SetMember(item, "idService", ClsJson::FromId(ServiceId(i)));
        SetMember(item, "sequence", ClsJson::FromInt32(k));
        // Every edit moves the items on to other slides.
        SetMember(item, "idSlide", ClsJson::FromId(SlideId((i + k + version) % kObjects)));
    }
    return service;
}

// The received rows: every slide's rows first, then the services', in time order.
ClsChangeList ReceivedRows()
{
    ClsChangeList rows;
    ClsDateTime time = ClsDateTime::Parse("2024-05-01 10:00:00");
    int64_t rowId = kOtherDevice + 100000;
    // Slides come before services, so every slide a service item names has already been received;
    // within each table the rows go version by version, 1,000 at a time, giving 2 × 5 × 1,000 =
    // 10,000 rows.
    for (int32_t table : {kChangeTableSlides, kChangeTableServices}) {
        for (int version = 0; version < kRowsPerObject; ++version) {
            for (int i = 0; i < kObjects; ++i) {
                ClsPointer<ClsChange> row = ClsPointer<ClsChange>::Make();
                row->id = ++rowId;
                row->idTable = table;
                row->idObject = table == kChangeTableSlides ? SlideId(i) : ServiceId(i);
                row->idUser = kUser;
                // Version 0 is the insert, and versions 1 to 4 are the edits.
                row->change = version == 0 ? kChangeInserted : kChangeUpdated;
                row->object = table == kChangeTableSlides ? SlideSnapshot(i, version) : ServiceSnapshot(i, version);
                row->datetime = time;
                row->uploaded = time;
                rows.Append(row);
            }
            // Adds one second (1/86,400 of a day) after each version's 1,000 rows, so all the rows
            // of one batch share a time.
            time = ClsDateTime::FromOleDate(time.ToOleDate() + 1.0 / 86400);
        }
    }
    return rows;
}

// Builds the full schema once and adds user 5, the kUser that every snapshot names; each run
// copies this file, so the upgrade is never timed.
void MakeTemplate(const std::string& path)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ClsString error;
    if (!database.Open(path.c_str(), 30000) || !UpgradeDatabase(error)
        || !database.Execute("INSERT INTO Users(id, username, email, password, salt, name) VALUES (5, 'u', 'e', '', "
                             "'', 'U')"))
        abort();
    ClsDatabase::CloseDefault();
    SettingsRelease();
}

double RunReplay(const std::string& path, const ClsChangeList& received)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.Open(path.c_str(), 30000))
        abort();
    database.SetClientId(7);
    // The timed part loads the local log, then applies all the received rows inside one
    // transaction; any failure aborts the process.
    auto start = Clock::now();
    ClsChangeList local;
    if (!local.Load(ClsSqlCondition(), ClsString()) || !database.BeginTransaction()
        || !local.Merge(received, kMergeInsert | kMergeUpdate) || !database.CommitTransaction())
        abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ClsDatabase::CloseDefault();
    SettingsRelease();
    return seconds;
}

void BM_ReplayTenThousandRows(benchmark::State& state)
{
    // Sync tables are registered and the signed-in user is set to kUser before any database work,
    // and the user is reset to 0 at the end.
    RegisterSyncTables();
    SetSignedInUserId(kUser);
    // The replay logs one line per applied row.
    CloseLogFile();
    ScratchFolder folder;
    const std::string base = folder.File("template.db");
    MakeTemplate(base);
    const ClsChangeList received = ReceivedRows();
    for (auto _ : state) {
        CopyScratchFile(base, folder.File("run.db"));
        // Each run gets a new copy of the template, so every replay starts from the same state.
        state.SetIterationTime(RunReplay(folder.File("run.db"), received));
    }
    state.counters["rows"] = static_cast<double>(received.Count());
    SetSignedInUserId(0);
}

} // namespace

BENCHMARK(BM_ReplayTenThousandRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
