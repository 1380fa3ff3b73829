// The spelling rewrite over a 1 MB lyric corpus with chord marks, with a table of the
// size the built-in dictionary gives (target: at least 30 MB/s).

#include "data/LyricSpellingRewrite.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Measures RewriteLyricSpelling over a corpus of about 1 MiB made by repeating four chord-marked
// lines. The table maps both spellings of twelve word pairs, under eight endings each, to the
// second spelling of the pair. The table and the corpus are built before the loop, so each
// iteration times only the rewrite. Bytes processed is the corpus length times the iteration
// count.
ClsLyricSpellingEntries UsTable()
{
    static const char* const kPairs[][2] = {
        {"saviour", "savior"}, {"honour", "honor"},   {"colour", "color"},     {"neighbour", "neighbor"},
        {"favour", "favor"},   {"centre", "center"},  {"splendour", "splendor"}, {"labour", "labor"},
        {"grey", "gray"},      {"realise", "realize"}, {"judgement", "judgment"}, {"defence", "defense"},
    };
    // 12 pairs times 2 spellings times 8 endings gives 192 Set calls; the second spelling of each
    // pair maps to itself.
    static const char* const kEndings[] = {"", "s", "'s", "s'", "ed", "ing", "er", "ers"};
    ClsLyricSpellingEntries entries;
    for (const auto& pair : kPairs) {
        for (int variant = 0; variant < 2; ++variant) {
            for (const char* ending : kEndings)
                entries.Set(ClsString((std::string(pair[variant]) + ending).c_str()),
                            ClsString((std::string(pair[1]) + ending).c_str()));
        }
    }
    return entries;
}

std::string Corpus()
{
    static const char* const kLines[] = {
        "[G]Sing of the Savio[D]ur\u2019s honour, [Em]all the earth re[C]joice\n",
        "The colour of the [Am]morning, the splendour of His [F]voice\n",
        "My neighbour and my [C]friend, we [G]lift our hands in praise\n",
        "[D]Grey skies will turn to gold, His favour all our days\n",
    };
    std::string text;
    // Whole four-line blocks are appended until the text reaches 1 << 20 bytes, so the text can
    // pass that size by up to one block.
    while (text.size() < (1u << 20)) {
        for (const char* line : kLines)
            text += line;
    }
    return text;
}

void BM_RewriteCorpus(benchmark::State& state)
{
    ClsLyricSpellingEntries entries = UsTable();
    ClsString corpus(Corpus().c_str());
    for (auto _ : state) {
        ClsString result = RewriteLyricSpelling(corpus, entries);
        benchmark::DoNotOptimize(result.Text());
    }
    // Throughput is taken from the input length, whatever length the rewritten result has.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.Length()));
}
BENCHMARK(BM_RewriteCorpus)->Unit(benchmark::kMillisecond);

} // namespace
