// ClsMap against std::unordered_map on one million 64-bit keys: inserts, then finds.
// The ratio is printed as a counter of the ClsMap runs (target: at most 1.3).
#include "foundation/ClsMap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Times inserting one million fixed-seed random 64-bit keys into a new map and then finding each
// of them, for ClsMap and for std::unordered_map. RunOnce times building the map, the inserts and
// the finds together, with each key mapped to itself. BM_ClsMapInsertFind reports the ClsMap time
// and the ratio of summed times, running the standard map with timing paused.
constexpr size_t kKeys = 1000000;

const std::vector<int64_t>& Keys()
{
    static const std::vector<int64_t> keys = [] {
        std::mt19937_64 random(12345);
        std::vector<int64_t> k(kKeys);
        for (auto& key : k)
            key = static_cast<int64_t>(random());
        return k;
    }();
    return keys;
}

template <typename Map, typename Insert, typename Find>
double RunOnce(Insert insert, Find find)
{
    auto start = std::chrono::steady_clock::now();
    Map map;
    for (int64_t key : Keys())
        insert(map, key);
    int64_t sum = 0;
    // Each lookup dereferences its result, relying on every key having been inserted just above.
    // Summing the values makes DoNotOptimize depend on every lookup.
    for (int64_t key : Keys())
        sum += find(map, key);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunClsMap()
{
    return RunOnce<ClsMap<int64_t, int64_t>>([](auto& m, int64_t k) { m.Set(k, k); },
                                             [](auto& m, int64_t k) { return *m.Find(k); });
}

double RunStdMap()
{
    return RunOnce<std::unordered_map<int64_t, int64_t>>([](auto& m, int64_t k) { m[k] = k; },
                                                         [](auto& m, int64_t k) { return m.find(k)->second; });
}

void BM_ClsMapInsertFind(benchmark::State& state)
{
    double cls = 0, std = 0;
    for (auto _ : state) {
        double seconds = RunClsMap();
        state.SetIterationTime(seconds);
        cls += seconds;
        state.PauseTiming();
        std += RunStdMap();
        state.ResumeTiming();
    }
    state.counters["ratio_vs_unordered_map"] = cls / std;
    // Each key counts twice, once for its insert and once for its find: 5 iterations × 1,000,000 ×
    // 2 give 10,000,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys * 2));
}

void BM_UnorderedMapInsertFind(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(RunStdMap());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys * 2));
}

} // namespace

BENCHMARK(BM_ClsMapInsertFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnorderedMapInsertFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
