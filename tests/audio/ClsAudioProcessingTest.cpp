/*
 * Checks the units that sit between sources and outputs: mixer summing and clamping, per-block
 * glides of the volume unit, per-frame ramps of the region volume unit, and linear rate and
 * channel conversion. It also checks the buffer's ownership rules. Sources are ConstantUnit or the
 * local RampUnit, whose values give the frame they came from, so each output sample traces back to
 * its input frame. Most tests render fixed blocks and compare each sample.
 */
#include "AudioTestSupport.h"

#include "audio/ClsAudioConvertUnit.h"
#include "audio/ClsAudioMixerUnit.h"
#include "audio/ClsAudioVolumeUnit.h"
#include "audio/ClsRegionVolumeUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct MixerCase {
    const char* name;
    // Each ConstantUnit is built from a level, whether it produces and whether it is finished, in
    // that order.
    std::vector<ConstantUnit> inputs;
    bool produced;
    float expected;
};

} // namespace

// With more than one producing input the sum is clamped to ±0.99, but a single producer passes
// through, so 1.2 and the lone 1.5 stay unclamped. Finished inputs are skipped and failing ones
// add nothing. With no producer the block is zeros and Render returns false.
TEST(ClsAudioMixerUnitTest, SumsAreClampedButASingleInputIsNot)
{
    const MixerCase cases[] = {
        {"two at 0.6", {ConstantUnit(0.6f), ConstantUnit(0.6f)}, true, 0.99f},
        {"two at -0.7", {ConstantUnit(-0.7f), ConstantUnit(-0.7f)}, true, -0.99f},
        {"single at 1.2", {ConstantUnit(1.2f)}, true, 1.2f},
        {"small sum", {ConstantUnit(0.25f), ConstantUnit(-0.5f)}, true, -0.25f},
        {"first finished", {ConstantUnit(0.3f, true, true), ConstantUnit(0.4f)}, true, 0.4f},
        {"first fails, second overwrites", {ConstantUnit(0.3f, false), ConstantUnit(1.5f)}, true, 1.5f},
        {"later failure is not added", {ConstantUnit(0.2f), ConstantUnit(0.5f, false), ConstantUnit(0.1f)}, true,
         0.3f},
        {"none produce", {ConstantUnit(0.2f, false), ConstantUnit(0.5f, false)}, false, 0.0f},
        {"no inputs", {}, false, 0.0f},
    };
    for (const MixerCase& test : cases) {
        // The case array is const, so each run copies its inputs into a vector the mixer can point
        // into, and the copies start with fresh counters.
        std::vector<ConstantUnit> inputs = test.inputs;
        ClsAudioMixerUnit mixer;
        for (ConstantUnit& input : inputs)
            mixer.inputs.Append(&input);
        ClsAudioBuffer block;
        ASSERT_TRUE(block.ResizeAndClear(64, 2));
        block.samples[5] = 7.0f; // stale content must not survive
        EXPECT_EQ(mixer.Render(100, block), test.produced) << test.name;
        for (size_t i = 0; i < block.SampleCount(); ++i)
            ASSERT_FLOAT_EQ(block.samples[i], test.expected) << test.name << " sample " << i;
        // Finished inputs are left unchecked because the mixer may skip them; every other input
        // must have been pulled at the mixer's position.
        for (ConstantUnit& input : inputs) {
            if (!input.finished)
                EXPECT_EQ(input.lastPosition, 100u) << test.name;
        }
    }
}

TEST(ClsAudioMixerUnitTest, FinishesWhenEveryInputHasAndResetsThemInOrder)
{
    // a starts finished and b does not, so the mixer finishes only once b is marked finished. An
    // empty mixer already counts as finished.
    ConstantUnit a(0.1f, true, true), b(0.1f, true, false);
    ClsAudioMixerUnit mixer;
    EXPECT_TRUE(mixer.IsFinished());
    mixer.inputs.Append(&a);
    mixer.inputs.Append(&b);
    EXPECT_FALSE(mixer.IsFinished());
    b.finished = true;
    EXPECT_TRUE(mixer.IsFinished());
    mixer.Reset();
    EXPECT_EQ(a.resets, 1);
    EXPECT_EQ(b.resets, 1);
}

namespace {

struct GlideCase {
    const char* name;
    float gain, step, factor, target;
    std::vector<float> gains; // gain after each block
};

} // namespace

TEST(ClsAudioVolumeUnitTest, GlidesOncePerBlockAndSnapsToTheTarget)
{
    // The factor is per millisecond. A 2205-frame block is 2205 * 1000 / 44100 = 50 ms, so each
    // block multiplies the gain by 0.99960023^50, about 0.98. The expected gains repeat this until
    // the gain is at or below 0.0005, where it snaps to 0.
    const float fade = std::pow(0.99960023f, 2205.0f * 1000.0f / 44100.0f);
    std::vector<float> fadeGains;
    for (float g = 1.0f;;) {
        g *= fade;
        if (g <= 0.0005f) {
            fadeGains.push_back(0.0f);
            break;
        }
        fadeGains.push_back(g);
    }
    // Linear glides add the step once per block and stop on the target: three steps of -0.2 from
    // 0.5 would reach -0.1, but the third block already holds 0.0.
    const GlideCase cases[] = {
        {"linear up", 0.5f, 0.1f, 1.0f, 0.8f, {0.6f, 0.7f, 0.8f, 0.8f}},
        {"linear down", 0.5f, -0.2f, 1.0f, 0.0f, {0.3f, 0.1f, 0.0f, 0.0f}},
        {"fade out", 1.0f, 0.0f, 0.99960023f, 0.0f, fadeGains},
        {"steady", 0.25f, 0.0f, 1.0f, 0.25f, {0.25f, 0.25f}},
    };
    EXPECT_NEAR(fade, 0.98, 0.001);
    for (const GlideCase& test : cases) {
        ConstantUnit source(0.5f);
        ClsAudioVolumeUnit volume;
        volume.source = &source;
        volume.gain = test.gain;
        volume.step = test.step;
        volume.factor = test.factor;
        volume.target = test.target;
        ClsAudioBuffer block;
        ASSERT_TRUE(block.ResizeAndClear(2205, 2));
        for (size_t i = 0; i < test.gains.size(); ++i) {
            ASSERT_TRUE(volume.Render(0, block));
            ASSERT_NEAR(volume.gain, test.gains[i], 1e-5) << test.name << " block " << i;
            EXPECT_FLOAT_EQ(block.samples[0], 0.5f * volume.gain) << test.name << " block " << i;
        }
        // Reaching the target sets step back to 0 and factor to 1, so later blocks keep the gain.
        EXPECT_EQ(volume.gain, test.target) << test.name;
        EXPECT_EQ(volume.step, 0.0f) << test.name;
        EXPECT_EQ(volume.factor, 1.0f) << test.name;
    }
}

// Without a source, Render fails and the unit is finished. With a failing source the block is
// silent, Reset passes on to the source, and the gain set by SetLevel survives it.
TEST(ClsAudioVolumeUnitTest, WithoutAProducingSourceItFailsSilentAndKeepsItsLevelOverAReset)
{
    ClsAudioVolumeUnit volume;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(16, 2));
    EXPECT_FALSE(volume.Render(0, block));
    EXPECT_TRUE(volume.IsFinished());
    ConstantUnit failing(0.5f, false);
    volume.source = &failing;
    volume.SetLevel(0.3f);
    EXPECT_FALSE(volume.Render(0, block));
    EXPECT_EQ(block.samples[0], 0.0f);
    volume.Reset();
    EXPECT_EQ(failing.resets, 1);
    EXPECT_EQ(volume.gain, 0.3f);
}

// 88200 frames are exactly 40 blocks of 2205, so the ramp ends on the last frame of the 40th
// render with the gain exactly 0.
TEST(ClsRegionVolumeUnitTest, RampsFrameByFrameAndEndsExactlyOnTheTarget)
{
    ConstantUnit source(1.0f);
    ClsRegionVolumeUnit region;
    region.source = &source;
    region.currentGain = 1.0f;
    region.targetGain = 0.0f;
    region.rampFramesLeft = 88200;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    ASSERT_TRUE(region.Render(0, block));
    // Frame f of the first block carries 1 - (f + 1) / 88200, on both channels.
    for (uint64_t f : {0ull, 1ull, 1000ull, 2204ull}) {
        EXPECT_NEAR(block.samples[f * 2], 1.0 - (f + 1) / 88200.0, 1e-4);
        EXPECT_EQ(block.samples[f * 2], block.samples[f * 2 + 1]);
    }
    for (int i = 1; i < 40; ++i)
        ASSERT_TRUE(region.Render(0, block));
    EXPECT_EQ(region.currentGain, 0.0f);
    EXPECT_EQ(region.rampFramesLeft, 0u);
    EXPECT_NEAR(block.samples[block.SampleCount() - 1], 0.0f, 1e-5);

    // With no frames left a new target takes effect on the next frame.
    region.targetGain = 0.5f;
    // With rampFramesLeft at 0, the new target applies from the block's first frame.
    ASSERT_TRUE(region.Render(0, block));
    EXPECT_EQ(block.samples[0], 0.5f);
    EXPECT_EQ(region.currentGain, 0.5f);
}

TEST(ClsRegionVolumeUnitTest, RampShorterThanABlockHoldsTheTargetForTheRest)
{
    ConstantUnit source(0.5f);
    ClsRegionVolumeUnit region;
    region.source = &source;
    region.gain = 0.5f; // the base gain applies too
    region.currentGain = 0.0f;
    region.targetGain = 1.0f;
    region.rampFramesLeft = 4;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(8, 1));
    ASSERT_TRUE(region.Render(0, block));
    const float expected[] = {0.0625f, 0.125f, 0.1875f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(block.samples[i], expected[i]) << i;
}

namespace {

// A source whose frame n carries n + 1 on its left channel and -(n + 1) on its right,
// counted from where it is pulled.
class RampUnit : public ClsAudioUnit {
public:
    RampUnit(int32_t channels, uint64_t length) : m_channels(channels), m_length(length) {}
    // Records every pull position and refuses a block whose channel count differs from its own. It
    // writes values only up to its length and leaves zeros beyond it.
    bool Render(uint64_t position, ClsAudioBuffer& block) override
    {
        positions.push_back(position);
        block.Clear();
        if (block.channels != m_channels)
            return false;
        for (uint64_t f = 0; f < block.frames && position + f < m_length; ++f) {
            float value = static_cast<float>(position + f + 1);
            block.samples[f * m_channels] = value;
            if (m_channels == 2)
                block.samples[f * 2 + 1] = -value;
        }
        // m_end keeps the furthest frame ever asked for, so the unit finishes as soon as any pull
        // reaches its length.
        m_end = std::max(m_end, position + block.frames);
        return true;
    }
    bool IsFinished() override { return m_end >= m_length; }
    void Reset() override { m_end = 0; }

    std::vector<uint64_t> positions;

private:
    int32_t m_channels;
    uint64_t m_length;
    uint64_t m_end = 0;
};

struct ConvertCase {
    const char* name;
    int32_t inputChannels, inputRate, outputChannels;
    // Expected output frame f, channel c, for frames well inside the signal.
    double (*expected)(uint64_t f, int32_t c);
};

} // namespace

TEST(ClsAudioConvertUnitTest, ConvertsRateAndChannelsByLinearInterpolation)
{
    // Linear interpolation of a ramp is exact, so at a 48 kHz input, output frame f lands on input
    // frame f * 48000 / 44100 and carries that plus 1. At 22.05 kHz each output frame advances
    // half an input frame. Stereo to mono averages n + 1 and -(n + 1), giving 0.
    const ConvertCase cases[] = {
        {"48 kHz mono to 44.1 kHz stereo", 1, 48000, 2,
         [](uint64_t f, int32_t) { return f * 48000.0 / 44100.0 + 1; }},
        {"22.05 kHz stereo to 44.1 kHz stereo", 2, 22050, 2,
         [](uint64_t f, int32_t c) { return (c ? -1 : 1) * (f * 0.5 + 1); }},
        {"44.1 kHz stereo to mono averages", 2, 44100, 1, [](uint64_t, int32_t) { return 0.0; }},
        {"32 kHz stereo to mono averages", 2, 32000, 1, [](uint64_t, int32_t) { return 0.0; }},
        {"44.1 kHz mono to stereo copies", 1, 44100, 2, [](uint64_t f, int32_t) { return f + 1.0; }},
    };
    for (const ConvertCase& test : cases) {
        // A length of 2^30 frames keeps the source from ending inside the seven 441-frame blocks.
        RampUnit source(test.inputChannels, 1u << 30);
        ClsAudioConvertUnit convert;
        convert.source = &source;
        convert.inputChannels = test.inputChannels;
        convert.inputRate = test.inputRate;
        ClsAudioBuffer block;
        ASSERT_TRUE(block.ResizeAndClear(441, test.outputChannels));
        uint64_t frame = 0;
        for (int b = 0; b < 7; ++b) {
            ASSERT_TRUE(convert.Render(frame, block)) << test.name;
            for (uint64_t f = 0; f < block.frames; ++f) {
                for (int32_t c = 0; c < test.outputChannels; ++c) {
                    ASSERT_NEAR(block.samples[f * test.outputChannels + c], test.expected(frame + f, c),
                                1e-3 * (frame + f + 1))
                        << test.name << " frame " << frame + f << " channel " << c;
                }
            }
            frame += block.frames;
        }
        // The source is pulled at consecutive positions of its own count.
        if (test.inputRate != 44100) {
            for (size_t i = 1; i < source.positions.size(); ++i)
                EXPECT_GT(source.positions[i], source.positions[i - 1]) << test.name;
        }
    }
}

// With no input rate or channels set, the converter passes blocks through; setting only one input
// channel widens mono to stereo. Both pull at exactly the caller's position, even after a jump
// from 7000 to 9000.
TEST(ClsAudioConvertUnitTest, EqualRatesPassThroughOrPullAtTheCallersPosition)
{
    RampUnit stereo(2, 100000);
    ClsAudioConvertUnit same;
    same.source = &stereo;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(100, 2));
    ASSERT_TRUE(same.Render(5000, block));
    EXPECT_EQ(stereo.positions.back(), 5000u);
    EXPECT_EQ(block.samples[0], 5001.0f);

    RampUnit mono(1, 100000);
    ClsAudioConvertUnit widen;
    widen.source = &mono;
    widen.inputChannels = 1;
    ASSERT_TRUE(widen.Render(7000, block));
    EXPECT_EQ(mono.positions.back(), 7000u);
    EXPECT_EQ(block.samples[0], 7001.0f);
    EXPECT_EQ(block.samples[1], 7001.0f);
    ASSERT_TRUE(widen.Render(9000, block));
    EXPECT_EQ(mono.positions.back(), 9000u);
}

TEST(ClsAudioConvertUnitTest, RefusesShapesItCannotServeAndFinishesWithItsSource)
{
    ClsAudioConvertUnit convert;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(10, 2));
    // Without a source, Render fails and the unit counts as finished.
    EXPECT_FALSE(convert.Render(0, block));
    EXPECT_TRUE(convert.IsFinished());

    RampUnit source(1, 1000);
    convert.source = &source;
    convert.inputChannels = 1;
    convert.inputRate = 48000;
    ClsAudioBuffer wide;
    ASSERT_TRUE(wide.ResizeAndClear(10, 3));
    // Three output channels and an input rate of 0 are both refused.
    EXPECT_FALSE(convert.Render(0, wide));
    convert.inputRate = 0;
    EXPECT_FALSE(convert.Render(0, block));
    convert.inputRate = 48000;

    // 1000 input frames at 48 kHz are about 919 output frames.
    uint64_t frames = 0;
    while (!convert.IsFinished() && frames < 5000) {
        ASSERT_TRUE(convert.Render(frames, block));
        frames += block.frames;
    }
    // 1000 * 44100 / 48000 = 918.75 frames, but the loop counts whole 10-frame blocks, so 12
    // frames of slack cover the last partial block and the look-ahead.
    EXPECT_NEAR(static_cast<double>(frames), 1000 * 44100.0 / 48000.0, 12);
    convert.Reset();
    // Reset frees the look-ahead buffer and rewinds the source position.
    EXPECT_EQ(convert.lookAhead.samples, nullptr);
    EXPECT_EQ(convert.sourcePosition, 0u);
}

namespace {

// Produces once, then fails and reports finished, as a file unit does after a short read.
class FailingAfterOneBlock : public ClsAudioUnit {
public:
    bool Render(uint64_t, ClsAudioBuffer& block) override
    {
        block.Clear();
        // The post-increment lets the first call through with 0 and fails every later call.
        if (m_renders++ > 0) {
            m_finished = true;
            return false;
        }
        for (size_t i = 0; i < block.SampleCount(); ++i)
            block.samples[i] = 0.5f;
        return true;
    }
    bool IsFinished() override { return m_finished; }
    void Reset() override {}

private:
    int m_renders = 0;
    bool m_finished = false;
};

} // namespace

TEST(ClsAudioConvertUnitTest, ASourceThatFailsAndEndsFinishesTheConverter)
{
    FailingAfterOneBlock source;
    ClsAudioConvertUnit convert;
    convert.source = &source;
    convert.inputChannels = 2;
    convert.inputRate = 48000;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(256, 2));
    EXPECT_TRUE(convert.Render(0, block));
    // The second pull fails at the source, and the converter passes that failure on.
    EXPECT_FALSE(convert.Render(256, block));
    // What is left in the look-ahead drains as silence; then the converter is finished.
    for (int i = 0; i < 3 && !convert.IsFinished(); ++i)
        convert.Render(512, block);
    EXPECT_TRUE(convert.IsFinished());
}

// A view wraps caller memory without owning it, so Release leaves that memory intact. Resize keeps
// the leading samples while ResizeAndClear zeroes them, and Release on an owned buffer empties it.
TEST(ClsAudioBufferTest, ViewsAreNotFreedAndResizeKeepsLeadingSamples)
{
    float memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ClsAudioBuffer view;
    ClsAudioBuffer::MakeView(view, memory, 4, 2);
    EXPECT_FALSE(view.owned);
    view.Release();
    EXPECT_EQ(memory[0], 1.0f);

    ClsAudioBuffer buffer;
    ASSERT_TRUE(buffer.ResizeAndClear(2, 2));
    buffer.samples[0] = 9.0f;
    ASSERT_TRUE(buffer.Resize(100, 2));
    EXPECT_EQ(buffer.samples[0], 9.0f);
    EXPECT_TRUE(buffer.owned);
    ASSERT_TRUE(buffer.ResizeAndClear(100, 2));
    EXPECT_EQ(buffer.samples[0], 0.0f);
    buffer.Release();
    EXPECT_EQ(buffer.samples, nullptr);
    EXPECT_EQ(buffer.frames, 0u);
}
