/*
 * Checks the float-to-16-bit conversion and both output units. The offline unit renders a graph
 * into a caller's PCM buffer on each call, and the device unit plays through SDL with the driver
 * chosen by SDL_AUDIODRIVER. The same two-tone mixer graph goes through both, and the disk
 * driver's capture must match the offline render sample for sample. Further tests cover a failing
 * driver, repeated Play and Reset.
 */
#include "AudioTestSupport.h"

#include "audio/ClsAudioMixerUnit.h"
#include "audio/ClsAudioPlayerUnitOffline.h"
#include "audio/ClsAudioPlayerUnitWindows.h"
#include "audio/ClsAudioVolumeUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

// Samples are scaled by 32768, truncated toward zero and clamped to the int16 range: 0.5 gives
// 16384, -100.9/32768 gives -100, 1.0 gives 32768 clamped to 32767, infinities saturate and NaN
// gives 0.
TEST(AudioPcm16Test, ScalesTruncatesTowardsZeroAndSaturates)
{
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {1.0f, 32767},       {-1.0f, -32768},      {1.5f, 32767},         {-1.5f, -32768},
        {0.00001f, 0},       {-0.00001f, 0},       {0.5f, 16384},         {-0.5f, -16384},
        {0.99999f, 32767},   {100.0f / 32768, 100}, {-100.9f / 32768, -100}, {0.0f, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& test : cases)
        EXPECT_EQ(FloatToPcm16(test.in), test.out) << test.in;
}

namespace {

// Two tones at different levels summed by a mixer: the graph that both output units play.
struct ToneGraph {
    // The low tone lasts 10 blocks of 2205 frames and the high one lasts 6, while the high level
    // fades toward 0 with factor 0.9995.
    ToneUnit low {440.0, 0.5f, 2205 * 10};
    ToneUnit high {1250.0, 0.4f, 2205 * 6};
    ClsAudioVolumeUnit lowVolume;
    ClsAudioVolumeUnit highVolume;
    ClsAudioMixerUnit mixer;

    ToneGraph()
    {
        lowVolume.source = &low;
        lowVolume.SetLevel(0.8f);
        highVolume.source = &high;
        highVolume.gain = 1.0f;
        highVolume.factor = 0.9995f; // a fade over the blocks
        highVolume.target = 0.0f;
        mixer.inputs.Append(&lowVolume);
        mixer.inputs.Append(&highVolume);
    }
};

// A fresh graph on each call makes the tone phases and the fade start from the same state as in
// the device test.
std::vector<int16_t> OfflineRender(int blocks)
{
    ToneGraph graph;
    ClsAudioPlayerUnitOffline output;
    output.SetSource(&graph.mixer);
    EXPECT_TRUE(output.Play());
    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * kOutputBlockFrames * 2);
    for (int b = 0; b < blocks; ++b)
        EXPECT_TRUE(output.RenderNextBlock(pcm.data() + static_cast<size_t>(b) * kOutputBlockFrames * 2));
    return pcm;
}

} // namespace

TEST(ClsAudioPlayerUnitOfflineTest, RendersTheGraphBlockByBlockFromPositionZero)
{
    ConstantUnit source(0.25f);
    ClsAudioPlayerUnitOffline output;
    int16_t pcm[kOutputBlockFrames * 2];
    EXPECT_FALSE(output.RenderNextBlock(pcm)); // not playing
    EXPECT_TRUE(output.IsFinished());
    output.SetSource(&source);
    EXPECT_EQ(output.SampleRate(), 44100.0);
    EXPECT_EQ(output.Channels(), 2);
    ASSERT_TRUE(output.Play());
    ASSERT_TRUE(output.RenderNextBlock(pcm));
    EXPECT_EQ(source.lastPosition, 0u);
    // 0.25 * 32768 = 8192.
    EXPECT_EQ(pcm[0], 8192);
    ASSERT_TRUE(output.Play()); // a second Play changes nothing
    bool produced = false;
    ASSERT_TRUE(output.RenderNextBlock(pcm, &produced));
    EXPECT_TRUE(produced);
    EXPECT_EQ(source.lastPosition, 2205u);
    // Two blocks of 2205 frames give 4410, and offline the played position equals the rendered
    // one.
    EXPECT_EQ(output.Position(), 4410u);
    EXPECT_EQ(output.PlayedPosition(), 4410u);

    source.produces = false; // a failing graph writes silence
    ASSERT_TRUE(output.RenderNextBlock(pcm, &produced));
    EXPECT_FALSE(produced);
    EXPECT_EQ(pcm[0], 0);
    output.Reset();
    EXPECT_EQ(source.resets, 1);
    EXPECT_FALSE(output.IsPlaying());
    EXPECT_EQ(output.Position(), 0u);
}

TEST(ClsAudioPlayerUnitWindowsTest, DiskDriverCaptureEqualsTheOfflineRender)
{
    TempFolder folder;
    std::string capturePath = folder.File("capture.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capturePath.c_str(), 1);
    const int blocks = 12; // the tones and two silent blocks
    {
        ToneGraph graph;
        ClsAudioPlayerUnitWindows output;
        ASSERT_TRUE(output.IsOpen()) << output.ErrorText().Text();
        output.SetSource(&graph.mixer);
        ASSERT_TRUE(output.Play());
        EXPECT_TRUE(output.IsPlaying());
        // Waits up to 10 s for 12 played blocks. The played position can only trail the rendered
        // one.
        ASSERT_TRUE(WaitFor([&] { return output.PlayedPosition() >= blocks * kOutputBlockFrames; }, 10000));
        EXPECT_LE(output.PlayedPosition(), output.Position());
        output.Reset();
        EXPECT_FALSE(output.IsPlaying());
        EXPECT_EQ(output.Position(), 0u);
    }
    std::vector<uint8_t> bytes = ReadBytes(capturePath);
    std::vector<int16_t> capture(bytes.size() / 2);
    memcpy(capture.data(), bytes.data(), capture.size() * 2);
    size_t first = 0;
    // The disk driver may write silence before the graph starts, so leading zero samples are
    // skipped. Rounding down to an even index keeps left and right aligned with the offline
    // render.
    while (first < capture.size() && capture[first] == 0)
        ++first;
    first -= first % 2; // frame boundary
    std::vector<int16_t> offline = OfflineRender(blocks);
    ASSERT_GE(capture.size(), first + offline.size());
    for (size_t i = 0; i < offline.size(); ++i)
        ASSERT_EQ(capture[first + i], offline[i]) << "sample " << i;
}

TEST(ClsAudioPlayerUnitWindowsTest, AnUnknownDriverFailsWithinASecondAndPlayReportsIt)
{
    // An unknown driver must make the constructor fail in under a second and leave an error text;
    // Play must then return false, while Reset still resets the source.
    setenv("SDL_AUDIODRIVER", "bogus", 1);
    ConstantUnit source(0.1f);
    auto start = std::chrono::steady_clock::now();
    ClsAudioPlayerUnitWindows output;
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_FALSE(output.IsOpen());
    EXPECT_TRUE(output.ErrorText().HasText());
    output.SetSource(&source);
    EXPECT_FALSE(output.Play());
    EXPECT_FALSE(output.IsPlaying());
    output.Reset(); // must not wait for a thread that has ended
    EXPECT_EQ(source.resets, 1);
}

TEST(ClsAudioPlayerUnitWindowsTest, PlayIsIdempotentAndResetWhileIdleOnlyResetsTheSource)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ConstantUnit source(0.1f);
    ClsAudioPlayerUnitWindows output;
    ASSERT_TRUE(output.IsOpen()) << output.ErrorText().Text();
    output.SetSource(&source);
    // A Reset while idle resets the source once and starts nothing.
    output.Reset();
    EXPECT_EQ(source.resets, 1);
    EXPECT_FALSE(output.IsPlaying());

    ASSERT_TRUE(output.Play());
    ASSERT_TRUE(WaitFor([&] { return output.Position() >= 4 * kOutputBlockFrames; }, 5000));
    uint64_t before = output.Position();
    ASSERT_TRUE(output.Play()); // already playing: the position keeps running
    EXPECT_GE(output.Position(), before);
    EXPECT_LE(output.PlayedPosition(), output.Position());
    output.Reset();
    EXPECT_EQ(source.resets, 2);
    int renders = source.renders;
    // A render counter that stays still for 60 ms after Reset shows that nothing pulls the graph
    // any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(source.renders, renders); // nothing renders after the stop

    ASSERT_TRUE(output.Play()); // and it plays again
    ASSERT_TRUE(WaitFor([&] { return source.renders > renders; }, 5000));
}
