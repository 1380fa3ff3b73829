// MergePages on a timed song of 500 pages (target: under 5 ms per merge). The words
// look like a long song: verses with a chorus and a bridge that repeat, so that the
// counting of repeated texts is exercised. Each merge works on a fresh copy of the
// stored timing; the copy alone is measured beside it.
#include "songs/ClsLyricTiming.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kPages = 500;

std::string PageText(int page)
{
    if (page % 5 == 4)
        return "Chorus: how great is our God, sing with me, how great is our God";
    if (page % 25 == 12)
        return "Bridge: name above all names, worthy of all praise";
    return "Verse line " + std::to_string(page) + ": the splendour of the King, clothed in majesty";
}

const ClsLyricTiming& StoredTiming()
{
    static const ClsLyricTiming timing = [] {
        ClsLyricTiming stored;
        for (int i = 0; i < kPages; ++i) {
            ClsLyricTimingPage& page = stored.PageAtGrow(static_cast<uint64_t>(i));
            page.text = PageText(i).c_str();
            page.time = i * 4.0;
            page.confirmed = true;
        }
        return stored;
    }();
    return timing;
}

// The edited words: every twentieth page reworded, ten pages inserted in the middle,
// ten removed near the end, and a chorus added (its count changes).
const ClsList<ClsString>& EditedTexts()
{
    static const ClsList<ClsString> texts = [] {
        ClsList<ClsString> edited;
        for (int i = 0; i < kPages; ++i) {
            if (i >= 400 && i < 410)
                continue;
            if (i == 250) {
                for (int n = 0; n < 10; ++n)
                    edited.Append(ClsString(("Inserted line " + std::to_string(n)).c_str()));
                edited.Append(ClsString(PageText(4).c_str()));
            }
            std::string text = PageText(i);
            if (i % 20 == 7)
                text += " (reworded)";
            edited.Append(ClsString(text.c_str()));
        }
        return edited;
    }();
    return texts;
}

void BM_MergePagesEdited(benchmark::State& state)
{
    const ClsList<ClsString>& texts = EditedTexts();
    for (auto _ : state) {
        ClsLyricTiming timing(StoredTiming());
        benchmark::DoNotOptimize(timing.MergePages(texts, 2400));
    }
}
BENCHMARK(BM_MergePagesEdited)->Unit(benchmark::kMillisecond);

// Every page reworded: no prefix, suffix or match, every time spread.
void BM_MergePagesAllChanged(benchmark::State& state)
{
    ClsList<ClsString> texts;
    for (int i = 0; i < kPages; ++i)
        texts.Append(ClsString(("New words " + std::to_string(i)).c_str()));
    for (auto _ : state) {
        ClsLyricTiming timing(StoredTiming());
        benchmark::DoNotOptimize(timing.MergePages(texts, 2400));
    }
}
BENCHMARK(BM_MergePagesAllChanged)->Unit(benchmark::kMillisecond);

void BM_CopyOnly(benchmark::State& state)
{
    for (auto _ : state) {
        ClsLyricTiming timing(StoredTiming());
        benchmark::DoNotOptimize(timing.Count());
    }
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

} // namespace
