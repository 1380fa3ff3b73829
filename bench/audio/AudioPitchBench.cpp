// Key and tempo: one channel's processing (a WAV file through the imported-file unit and
// the pitch unit at key +2, tempo +10, the default quality) beside the rubberband
// command-line tool doing the same with the same engine options; the counter
// time_vs_rubberband is our time over the tool's (target: at most 1.15). And the delay
// from a key change to changed output heard through the device (SDL's disk driver) with
// the double buffer on; the counter key_change_delay_s has a target below 0.8.
#include "AudioBenchSupport.h"

#include "audio/ClsAudioPitchUnit.h"
#include "audio/ClsAudioPlayerUnitWindows.h"
#include "audio/ClsImportedAudioUnit.h"
#include "audio/ClsMultiPlayer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

class PitchMedia : public BenchFolder {
public:
    PitchMedia()
    {
        Shell("sox -D -n -r 44100 -c 2 -b 16 " + File("music.wav") +
              " synth 20 sine 110-880 sine 440 sine 660 tremolo 3 gain -9");
        Shell("sox -D -n -r 44100 -c 2 -b 16 " + File("tone.wav") + " synth 30 sine 440 vol 0.5");
    }
};

PitchMedia& Media()
{
    static PitchMedia media;
    return media;
}

void BM_OneChannelBesideRubberbandCli(benchmark::State& state)
{
    std::string input = Media().File("music.wav");
    std::string output = Media().File("stretched.wav");
    double ours = 0.0;
    double tool = 0.0;
    uint64_t frames = 0;
    for (auto _ : state) {
        ours += Seconds([&] {
            ClsImportedAudioUnit file;
            if (!file.Open(input.c_str(), 0))
                return;
            ClsAudioPitchUnit pitch;
            pitch.source = &file;
            pitch.SetKey(2);
            pitch.SetTempo(10);
            ClsAudioBuffer block;
            block.ResizeAndClear(kOutputBlockFrames, 2);
            for (uint64_t at = 0; !pitch.IsFinished(); at += kOutputBlockFrames) {
                pitch.Render(at, block);
                frames += block.frames;
            }
        });
        // R3 in real-time mode with formants preserved and channels together, as ours.
        tool += Seconds([&] {
            PitchMedia::Shell("rubberband -3 -R -F --centre-focus -q -p 2 -T 1.1 " + input + " " + output);
        });
    }
    state.counters["time_vs_rubberband"] = ours / tool;
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["rubberband_s"] = tool / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_OneChannelBesideRubberbandCli)->Unit(benchmark::kSecond)->Iterations(2);

// Frequency of a 440 Hz tone by rising zero crossings over a window of samples.
double WindowFrequency(const std::vector<float>& left, size_t begin, size_t length)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = begin + 1; i < begin + length && i < left.size(); ++i) {
        if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
            double at = static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * 44100.0 / (last - first);
}

void BM_KeyChangeDelayWithDoubleBuffer(benchmark::State& state)
{
    std::string capture = Media().File("capture.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    double delays = 0.0;
    for (auto _ : state) {
        uint64_t changedAt = 0;
        {
            auto unit = std::make_unique<ClsAudioPlayerUnitWindows>();
            ClsAudioPlayerUnitWindows* output = unit.get();
            ClsMultiPlayer engine(std::move(unit), nullptr);
            if (!engine.AddFile(ClsString(Media().File("tone.wav").c_str()), 0, false)) {
                state.SkipWithError("no output");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            changedAt = output->PlayedPosition();
            engine.SetKey(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            engine.StopAll();
        }
        std::ifstream in(capture, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> left;
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            int16_t sample;
            memcpy(&sample, &bytes[i], 2);
            left.push_back(sample / 32768.0f);
        }
        size_t start = 0;
        while (start < left.size() && std::abs(left[start]) < 0.01f)
            ++start;
        // The first 20 ms window from the change on that sounds nearer 493.9 Hz than 440 Hz.
        size_t at = start + changedAt;
        while (at + 882 < left.size() && WindowFrequency(left, at, 882) < 467.0)
            at += 441;
        delays += static_cast<double>(at - (start + changedAt)) / 44100.0;
    }
    state.counters["key_change_delay_s"] = delays / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyChangeDelayWithDoubleBuffer)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace
