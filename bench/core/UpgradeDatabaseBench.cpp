// The full upgrade of a new database from 0 to 30, each run on a new file in memory-backed
// storage where the system offers it (target: under 150 ms).
#include "core/UpgradeDatabase.h"

#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Each iteration starts from a missing file: with timing paused, the default connection is closed,
// the settings released and the file deleted before a new open, so only UpgradeDatabase is
// measured.
void BM_UpgradeNewDatabase(benchmark::State& state)
{
    std::error_code ignored;
    // Uses /dev/shm when it is a writable directory, otherwise the system temporary folder.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string folder = (base / "lumenary-upgrade-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so folder holds the created path on
    // success.
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder + "/client.db";
    for (auto _ : state) {
        state.PauseTiming();
        ClsDatabase::CloseDefault();
        SettingsRelease();
        std::filesystem::remove(path, ignored);
        if (!ClsDatabase::DefaultDatabase().Open(path.c_str(), 1000)) {
            state.SkipWithError("open failed");
            break;
        }
        state.ResumeTiming();
        ClsString error;
        if (!UpgradeDatabase(error)) {
            state.SkipWithError(error.Text());
            break;
        }
    }
    // Runs after the loop ends normally and after either break, closing the connection before the
    // folder is removed.
    ClsDatabase::CloseDefault();
    SettingsRelease();
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_UpgradeNewDatabase)->Unit(benchmark::kMillisecond);

} // namespace
