/*
 * Builds a ClsMultiPlayer for tests on top of an offline output unit. The engine reads its integer
 * settings from one process-wide table, and each OfflineEngine constructor overwrites that table
 * before it makes its engine. Rendering pulls whole blocks from the offline unit and keeps the
 * first sample of each frame. The paced variant also waits, between blocks, for the current
 * channel's double-buffer producer to advance. AddRegion appends tone-fed region units to the
 * current channel's mixer while holding the engine's locks, and ToneFile makes WAV fixtures with
 * sox once per path.
 */
#include "MultiPlayerTestSupport.h"

#include <mutex>
#include <thread>

std::map<std::string, int32_t>& TestSettings()
{
    static std::map<std::string, int32_t> settings;
    return settings;
}

bool ReadTestSetting(const ClsString& key, int32_t& value)
{
    auto found = TestSettings().find(key.Text());
    if (found == TestSettings().end())
        return false;
    value = found->second;
    return true;
}

OfflineEngine::OfflineEngine(const std::map<std::string, int32_t>& settings)
{
    // The table is replaced before the engine is constructed, so any setting the engine reads
    // through ReadTestSetting while it is being built already comes from this table.
    TestSettings() = settings;
    auto unit = std::make_unique<ClsAudioPlayerUnitOffline>();
    output = unit.get();
    engine = std::make_unique<ClsMultiPlayer>(std::move(unit), ReadTestSetting);
}

std::vector<float> OfflineEngine::Render(double seconds)
{
    return RenderBlocks(seconds, false);
}

std::vector<float> OfflineEngine::RenderPaced(double seconds)
{
    return RenderBlocks(seconds, true);
}

std::vector<float> OfflineEngine::RenderBlocks(double seconds, bool paced)
{
    std::vector<float> left;
    int16_t pcm[kOutputBlockFrames * kOutputChannels];
    // The count is twenty blocks per second, rounded to the nearest whole block: 1.03 s gives 20.6
    // + 0.5, which truncates to 21.
    auto blocks = static_cast<int>(seconds * 20.0 + 0.5);
    for (int i = 0; i < blocks; ++i) {
        ClsAudioDoubleBufferUnit& buffer = engine->DoubleBuffer(engine->CurrentChannel());
        // The fill count is taken before the render so the paced wait can tell when the producer
        // has refilled after this block; the wait also ends if the producer stops running.
        uint64_t steps = buffer.FillSteps();
        if (!output->RenderNextBlock(pcm))
            break;
        while (paced && buffer.IsProducerRunning() && buffer.FillSteps() == steps)
            std::this_thread::yield();
        const ClsAudioBuffer& block = output->LastBlock();
        // The block is read as two interleaved channels, so index f * 2 is channel 0 of frame f.
        for (uint64_t f = 0; f < block.frames; ++f)
            left.push_back(block.samples[f * 2]);
    }
    return left;
}

ClsRegionVolumeUnit* OfflineEngine::AddRegion(int32_t type, float level, double frequency, float amplitude, float cap)
{
    auto* region = new ClsRegionVolumeUnit();
    region->source = new ToneUnit(frequency, amplitude, 44100ull * 600);
    region->regionType = type;
    region->regionLevel = level;
    region->capLevel = cap;
    // Both locks are held while the region is appended, the graph mutex first and then the current
    // channel's mutex.
    std::lock_guard<std::recursive_mutex> graph(engine->GraphMutex());
    std::lock_guard<std::mutex> channel(engine->ChannelMutex(engine->CurrentChannel()));
    engine->ChannelMixer(engine->CurrentChannel()).inputs.Append(region);
    return region;
}

void RecordingQuestionTarget::AskQuestion(const ClsString& titleText, const ClsString& messageText,
                                          const ClsList<ClsString>& answerTexts, int32_t primaryAnswer)
{
    ++asked;
    title = titleText.Text();
    message = messageText.Text();
    answers.clear();
    for (const ClsString& answer : answerTexts)
        answers.push_back(answer.Text());
    primary = primaryAnswer;
}

std::string ToneFile(int seconds)
{
    // The mutex serializes callers so two threads never run sox on the same path at once; the test
    // -f guard reuses a file that already exists.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::string path = TestMedia::Get().Folder() + "/tone" + std::to_string(seconds) + ".wav";
    RunCommand("test -f " + path + " || sox -D -n -r 44100 -c 2 -b 16 " + path + " synth " + std::to_string(seconds) +
               " sine 440 vol 0.5");
    return path;
}
