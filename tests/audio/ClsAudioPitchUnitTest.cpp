/*
 * Checks the pitch unit's key and tempo mapping, the stretcher it rebuilds when quality changes,
 * and how it pulls from its source. A tone or constant source is attached through the source field
 * and rendered in stereo blocks, and SignalMeasure finds the audible span and frequency of the
 * result. The source is pulled in chunks of 4096 frames, aligned to the primed or requested
 * position.
 */
#include "AudioTestSupport.h"
#include "SignalMeasure.h"

#include "audio/ClsAudioPitchUnit.h"

#include <gtest/gtest.h>

#include <cmath>

// The scale is 2^(key/12), so key 2 gives 1.122462 and key 12 doubles. The time ratio is 1/(1 +
// tempo/100), so tempo 10 gives 1/1.1 and tempo -50 gives 2.0.
TEST(ClsAudioPitchUnitTest, KeysAndTemposGiveTheirScalesAndRatios)
{
    const struct {
        int32_t key;
        double scale;
    } keys[] = {{0, 1.0}, {2, 1.122462}, {-2, 0.890899}, {12, 2.0}, {-12, 0.5}, {1, 1.059463}};
    for (const auto& test : keys)
        EXPECT_NEAR(ClsAudioPitchUnit::PitchScaleForKey(test.key), test.scale, 1e-6) << test.key;
    const struct {
        int32_t tempo;
        double ratio;
    } tempos[] = {{0, 1.0}, {10, 1.0 / 1.1}, {-20, 1.25}, {100, 0.5}, {-50, 2.0}};
    for (const auto& test : tempos)
        EXPECT_NEAR(ClsAudioPitchUnit::TimeRatioForTempo(test.tempo), test.ratio, 1e-12) << test.tempo;
}

TEST(ClsAudioPitchUnitTest, QualityChangesOnlyRemakeTheStretcherAcrossEnginesAndKeepKeyAndTempo)
{
    ClsAudioPitchUnit unit;
    EXPECT_TRUE(unit.UsesFinerEngine());
    EXPECT_EQ(unit.QualityClass(), 1);
    unit.SetQuality(1);
    EXPECT_TRUE(unit.UsesFinerEngine());
    unit.SetKey(2);
    unit.SetTempo(10);
    // The switch to the other engine comes after key 2 and tempo 10 are set, and the tone below
    // must still carry both.
    unit.SetQuality(-1);
    EXPECT_FALSE(unit.UsesFinerEngine());
    EXPECT_EQ(unit.QualityClass(), -1);

    // The new stretcher plays at the unit's key and tempo: a 2 s tone at 440 Hz comes out
    // at 493.9 Hz and lasts 2 / 1.1 s.
    ToneUnit tone(440.0, 0.5f, 88200);
    unit.source = &tone;
    std::vector<float> left = ChannelOf(RenderAll(unit, 2, 441000), 2, 0);
    EXPECT_TRUE(unit.IsFinished());
    size_t first = 0;
    size_t last = 0;
    // A 0.15 threshold against a 0.5 tone marks where the output is clearly audible. 4410 frames
    // (0.1 s) are skipped at each edge before measuring, and 440 * 1.122462 = 493.88 Hz.
    ASSERT_TRUE(AudibleSpan(left, 0.15f, first, last));
    EXPECT_NEAR((last - first) / 44100.0, 2.0 / 1.1, 0.05);
    EXPECT_NEAR(ZeroCrossingFrequency(left, first + 4410, last - 4410), 493.88, 1.0);
}

TEST(ClsAudioPitchUnitTest, AnEndingSourceIsPlayedToItsLastFrameBeforeTheUnitFinishes)
{
    for (int32_t quality : {-1, 0}) {
        ClsAudioPitchUnit unit;
        unit.SetQuality(quality);
        // Ends in the middle of a 4096-frame pull.
        ToneUnit tone(300.0, 0.5f, 30000);
        unit.source = &tone;
        ClsAudioBuffer block;
        ASSERT_TRUE(block.ResizeAndClear(2205, 2));
        std::vector<float> left;
        int blocks = 0;
        // The 100-block cap, 5 s of output, keeps a unit that never finishes from looping forever.
        while (!unit.IsFinished() && blocks < 100) {
            // Render may fail only once the tone itself has finished.
            EXPECT_TRUE(unit.Render(static_cast<uint64_t>(blocks) * 2205, block) || tone.IsFinished()) << blocks;
            for (uint64_t f = 0; f < block.frames; ++f)
                left.push_back(block.samples[f * 2]);
            ++blocks;
        }
        ASSERT_TRUE(unit.IsFinished()) << quality;
        size_t first = 0;
        size_t last = 0;
        ASSERT_TRUE(AudibleSpan(left, 0.15f, first, last));
        // The output starts within 441 frames (10 ms), and at tempo 0 the last audible frame lies
        // within 1000 frames of the tone's end at 30000.
        EXPECT_LT(first, 441u) << quality;
        EXPECT_NEAR(static_cast<double>(last), 30000.0, 1000.0) << quality;
        // Finished means silent from then on.
        EXPECT_FALSE(unit.Render(0, block));
    }
}

TEST(ClsAudioPitchUnitTest, ASourceThatFailsGivesASilentFalseBlockAndTheTimelineMovesOn)
{
    ClsAudioPitchUnit unit;
    ConstantUnit failing(0.5f, false, false);
    unit.source = &failing;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    block.samples[7] = 1.0f;
    EXPECT_FALSE(unit.Render(1000, block));
    EXPECT_EQ(block.samples[7], 0.0f);
    EXPECT_EQ(failing.lastPosition, 1000u);
    // The failed pull still moves the position on by one 4096-frame chunk, from 1000 to 5096, and
    // the stale sample at index 7 has been cleared.
    EXPECT_EQ(unit.Position(), 1000u + 4096u);
    EXPECT_FALSE(unit.IsFinished());
    failing.finished = true;
    EXPECT_TRUE(unit.IsFinished());
}

TEST(ClsAudioPitchUnitTest, APrimedPositionWinsOverThePullersUntilAReset)
{
    ClsAudioPitchUnit unit;
    unit.SetQuality(-1);
    ConstantUnit source(0.25f);
    unit.source = &source;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));

    unit.Prime(44100);
    EXPECT_TRUE(unit.IsPrimed());
    unit.Render(0, block);
    // 44100 is 3140 past 10 * 4096 = 40960, so the source is pulled on that alignment even though
    // the render asks for position 0.
    EXPECT_EQ(source.lastPosition % 4096, 44100u % 4096);
    EXPECT_GE(unit.Position(), 44100u + 4096u);

    unit.Reset();
    EXPECT_FALSE(unit.IsPrimed());
    EXPECT_EQ(unit.Position(), 0u);
    EXPECT_EQ(source.resets, 1);
    unit.Render(777, block);
    // Once the prime is cleared, the alignment follows the caller's position 777.
    EXPECT_EQ(source.lastPosition % 4096, 777u % 4096);
}
