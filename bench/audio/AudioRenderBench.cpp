// One 2,205-frame render of the music graph: two channels of 16 region inputs each (a
// region volume over a Vorbis unit), summed by the main mixer under a master volume and
// pulled by the offline output unit. The counter realtime_factor is 50 ms over the time
// of one block.
#include "audio/ClsAudioMixerUnit.h"
#include "audio/ClsAudioPlayerUnitOffline.h"
#include "audio/ClsAudioVolumeUnit.h"
#include "audio/ClsAudioVorbisUnit.h"
#include "audio/ClsRegionVolumeUnit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kInputsPerChannel = 16;

struct MusicGraph {
    std::string folder;
    std::string file;
    std::vector<std::unique_ptr<ClsAudioVorbisUnit>> decoders;
    std::vector<std::unique_ptr<ClsRegionVolumeUnit>> regions;
    ClsAudioMixerUnit channels[kChannels];
    ClsAudioMixerUnit main;
    ClsAudioVolumeUnit master;
    ClsAudioPlayerUnitOffline output;

    MusicGraph()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumenary-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            folder = pattern;
        file = folder + "/region.ogg";
        system(("sox -D -n -r 44100 -c 2 -b 16 -t wav - synth 60 sine 60-9000 sine 440 gain -6 2>/dev/null | "
                "oggenc -Q -q 4 -o " + file + " - >/dev/null 2>&1").c_str());
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < kInputsPerChannel; ++i) {
                decoders.push_back(std::make_unique<ClsAudioVorbisUnit>());
                regions.push_back(std::make_unique<ClsRegionVolumeUnit>());
                regions.back()->source = decoders.back().get();
                regions.back()->SetLevel(0.1f);
                channels[c].inputs.Append(regions.back().get());
            }
            main.inputs.Append(&channels[c]);
        }
        master.source = &main;
        master.SetLevel(0.8f);
        output.SetSource(&master);
        Reopen();
        output.Play();
    }
    ~MusicGraph()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Opens every region again, each at its own place on the timeline.
    void Reopen()
    {
        uint64_t at = output.Position();
        for (size_t i = 0; i < decoders.size(); ++i) {
            decoders[i]->Open(file.c_str(), at + i * 97, false);
            regions[i]->targetGain = 0.5f;
            regions[i]->rampFramesLeft = 44100;
        }
    }
};

void BM_RenderTwoChannelsOfSixteenInputs(benchmark::State& state)
{
    MusicGraph graph;
    int16_t pcm[kOutputBlockFrames * 2];
    double total = 0;
    for (auto _ : state) {
        if (graph.decoders.front()->IsFinished())
            graph.Reopen();
        auto start = std::chrono::steady_clock::now();
        graph.output.RenderNextBlock(pcm);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(pcm[0]);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["realtime_factor"] = 0.05 * static_cast<double>(state.iterations()) / total;
}

} // namespace

BENCHMARK(BM_RenderTwoChannelsOfSixteenInputs)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
