// Decode throughput of each file decoder beside its reference command-line decoder on the
// same 60 s stereo file. The counter speed_vs_reference is the reference's time over ours
// (target: at least 0.9).
#include "AudioBenchSupport.h"

#include "audio/ClsImportedAudioUnit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Made once through Media(); the WAV is written first because the FLAC, MP3 and Ogg commands each
// encode from it, so all four hold the same 60 s, 44.1 kHz stereo sweep.
class BenchMedia : public BenchFolder {
public:
    BenchMedia()
    {
        Shell("sox -D -n -r 44100 -c 2 -b 16 " + File("chirp.wav") + " synth 60 sine 60-9000 sine 9000-60 gain -4");
        Shell("flac -s -f -o " + File("chirp.flac") + " " + File("chirp.wav"));
        Shell("lame --quiet -b 192 " + File("chirp.wav") + " " + File("chirp.mp3"));
        Shell("oggenc -Q -q 6 -o " + File("chirp.ogg") + " " + File("chirp.wav"));
    }
};

BenchMedia& Media()
{
    static BenchMedia media;
    return media;
}

// Times one full decode from frame 0 in 2,205-frame blocks (50 ms at 44,100 Hz) until the unit
// reports it is finished; if Open fails the lambda returns at once and only the failed open is
// timed.
double DecodeWhole(const std::string& path)
{
    return Seconds([&] {
        ClsImportedAudioUnit unit;
        if (!unit.Open(path.c_str(), 0))
            return;
        ClsAudioBuffer block;
        block.ResizeAndClear(2205, 2);
        float sum = 0;
        for (uint64_t position = 0; !unit.IsFinished(); position += 2205) {
            unit.Render(position, block);
            // Summing each block's first sample and passing the sum to DoNotOptimize keeps the
            // rendered output in use.
            sum += block.samples[0];
        }
        benchmark::DoNotOptimize(sum);
    });
}

void BM_Decode(benchmark::State& state, const char* name, const char* reference)
{
    std::string path = Media().File(name);
    std::string command = reference;
    // Swaps the four-character placeholder {in} for the file's path.
    command.replace(command.find("{in}"), 4, path);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double seconds = DecodeWhole(path);
        // Only our decode becomes the iteration time; the reference command is timed apart by
        // Seconds while the library's own timer is paused.
        state.SetIterationTime(seconds);
        ours += seconds;
        state.PauseTiming();
        theirs += Seconds([&] { BenchMedia::Shell(command); });
        state.ResumeTiming();
    }
    state.counters["speed_vs_reference"] = theirs / ours;
    // The file lasts 60 s, so five iterations totalling 0.5 s of decoding give 60 × 5 / 0.5 = 600
    // times real time.
    state.counters["x_realtime"] = 60.0 * static_cast<double>(state.iterations()) / ours;
}

} // namespace

BENCHMARK_CAPTURE(BM_Decode, Wav, "chirp.wav", "sox -D {in} -t f32 /dev/null")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, Flac, "chirp.flac", "flac -d -s -f -c {in} > /dev/null")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, Mp3, "chirp.mp3", "mpg123 -q -s {in} > /dev/null")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, Vorbis, "chirp.ogg", "oggdec -Q -R -o - {in} > /dev/null")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
