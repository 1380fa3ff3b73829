// The OSIS import of a generated Bible of 31,680 verses into a new Bible file (target:
// under 2 s), beside the strict XML parse of the same text alone; the import's time over
// the parse's is printed as the counter "xParse".
#include "../../tests/services/BibleTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string& Document()
{
    static const std::string text = GeneratedOsisBible(20, 24);
    return text;
}

double ParseSeconds()
{
    auto start = std::chrono::steady_clock::now();
    ClsXml document;
    ClsXmlParser parser(true);
    ClsString error;
    parser.Parse(Document().c_str(), document, error);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OsisXmlParse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseSeconds());
}
BENCHMARK(BM_OsisXmlParse)->Unit(benchmark::kMillisecond);

void BM_OsisImport(benchmark::State& state)
{
    std::string path = "/tmp/lumenary-bench-bible-" + std::to_string(getpid()) + ".sqlite";
    double parse = ParseSeconds();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        std::remove(path.c_str());
        auto start = std::chrono::steady_clock::now();
        ClsBibleCatalogEntry entry;
        entry.name = "Generated";
        ClsString error;
        if (!ImportOsis(Document(), path, entry, error))
            state.SkipWithError(error.Text());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    std::remove(path.c_str());
    state.counters["xParse"] = runs ? total / runs / parse : 0;
}
BENCHMARK(BM_OsisImport)->Unit(benchmark::kMillisecond);

} // namespace
