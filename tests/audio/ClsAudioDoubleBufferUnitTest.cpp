/*
 * Tests ClsRollingAverage and ClsAudioDoubleBufferUnit. The buffer unit is given a source and a
 * maximum wait, and Render hands out blocks that its producer has filled from that source.
 * CountingUnit checks frame order, and ConstantUnit behind a TestGate fill hook lets a test starve
 * the producer. FillSteps paces reads against the producer, and Reset stops it. The tests also
 * check the stall count, the worst wait ratio, logging of a bad thread priority, and the case with
 * no source.
 */
#include "AudioTestSupport.h"

#include "audio/ClsAudioDoubleBufferUnit.h"
#include "audio/ClsRollingAverage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

TEST(ClsRollingAverageTest, AveragesTheLastEntriesWithARunningSum)
{
    // The average is 0 before anything is pushed, and a full window of zeros also averages 0.
    ClsRollingAverage<int32_t, 100> waits;
    EXPECT_EQ(waits.Average(), 0.0);
    for (int i = 0; i < 100; ++i)
        waits.Push(0);
    EXPECT_TRUE(waits.IsFull());
    EXPECT_EQ(waits.Average(), 0.0);
    for (int i = 0; i < 10; ++i)
        waits.Push(1);
    // Ten ones in a window of 100 entries average 0.1.
    EXPECT_DOUBLE_EQ(waits.Average(), 0.1);
    // Ninety more zeros keep them in the window; ten more push them out.
    for (int i = 0; i < 90; ++i)
        waits.Push(0);
    EXPECT_DOUBLE_EQ(waits.Average(), 0.1);
    for (int i = 0; i < 10; ++i)
        waits.Push(0);
    EXPECT_DOUBLE_EQ(waits.Average(), 0.0);
    EXPECT_EQ(waits.Count(), 100);

    ClsRollingAverage<int32_t, 4> small;
    // Before the window fills, the average is over the entries so far: 4, (4+8)/2 = 6, 12/3 = 4,
    // 14/4 = 3.5. Then each push drops the oldest: 6 replaces 4 giving 16/4 = 4, and the next 6
    // replaces 8 giving 14/4 = 3.5.
    const int32_t values[] = {4, 8, 0, 2, 6, 6};
    const double averages[] = {4.0, 6.0, 4.0, 3.5, 4.0, 3.5};
    for (size_t i = 0; i < 6; ++i) {
        small.Push(values[i]);
        EXPECT_DOUBLE_EQ(small.Average(), averages[i]) << i;
    }
    // Clear empties the window.
    small.Clear();
    EXPECT_EQ(small.Count(), 0);
}

namespace {

// Counts frames: sample f of the stream is (f modulo 1000) / 1000 on channel 0 and its
// negative on channel 1, so that a dropped, doubled or reordered frame shows.
class CountingUnit : public ClsAudioUnit {
public:
    explicit CountingUnit(uint64_t length) : m_length(length) {}
    // The position argument is ignored and the unit keeps its own count, so frames the wrapper
    // drops, doubles or reorders show up as wrong values. The block is assumed to have two
    // channels.
    bool Render(uint64_t, ClsAudioBuffer& block) override
    {
        block.Clear();
        if (m_next >= m_length)
            return false;
        uint64_t frames = std::min<uint64_t>(block.frames, m_length - m_next);
        for (uint64_t f = 0; f < frames; ++f) {
            // The added 0.001 keeps every sample nonzero, even at frame 0 or 1000, so real frames
            // cannot be mistaken for the silence after the end.
            float value = static_cast<float>((m_next + f) % 1000) / 1000.0f + 0.001f;
            block.samples[f * 2] = value;
            block.samples[f * 2 + 1] = -value;
        }
        m_next += frames;
        return true;
    }
    bool IsFinished() override { return m_next >= m_length; }
    void Reset() override { m_next = 0; }

private:
    uint64_t m_length;
    uint64_t m_next = 0;
};

// The left-channel value CountingUnit writes for a given frame.
float Expected(uint64_t frame)
{
    return static_cast<float>(frame % 1000) / 1000.0f + 0.001f;
}

} // namespace

TEST(ClsAudioDoubleBufferUnitTest, PassesEveryFrameInOrderAndEndsWithARestOfSilence)
{
    // 66150 + 1234 = 67384 frames: thirty full 2205-frame blocks, then a 31st block with 1234
    // frames of signal and 971 of silence.
    const uint64_t length = 2205 * 30 + 1234; // ends inside a block, after several ring wraps
    CountingUnit source(length);
    ClsAudioDoubleBufferUnit buffer;
    buffer.source = &source;
    buffer.SetMaxWait(std::chrono::milliseconds(10000));
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    uint64_t frame = 0;
    int renders = 0;
    // The render limit guards against a buffer that never reports finished.
    while (!buffer.IsFinished() && renders < 100) {
        ASSERT_TRUE(buffer.Render(static_cast<uint64_t>(renders) * 2205, block));
        for (uint64_t f = 0; f < block.frames; ++f, ++frame) {
            float left = block.samples[f * 2];
            float right = block.samples[f * 2 + 1];
            if (frame < length) {
                ASSERT_EQ(left, Expected(frame)) << frame;
                ASSERT_EQ(right, -Expected(frame)) << frame;
            } else {
                ASSERT_EQ(left, 0.0f) << frame;
                ASSERT_EQ(right, 0.0f) << frame;
            }
        }
        ++renders;
    }
    EXPECT_TRUE(buffer.IsFinished());
    EXPECT_EQ(renders, 31);
    // The producer keeps running after the source ends, until Reset stops it.
    EXPECT_TRUE(buffer.IsProducerRunning());
    EXPECT_EQ(buffer.StallCount(), 0u);
    buffer.Reset();
    EXPECT_FALSE(buffer.IsProducerRunning());
}

TEST(ClsAudioDoubleBufferUnitTest, AStarvedProducerCostsTheOutputOnlyABoundedWaitAndCountsIt)
{
    // The fill hook blocks the producer while the gate is closed. So every Render waits its 2 ms,
    // returns silence in place of the 1.0 planted in the block, and counts a stall.
    ConstantUnit source(0.5f);
    ClsAudioDoubleBufferUnit buffer;
    buffer.source = &source;
    buffer.SetMaxWait(std::chrono::milliseconds(2));
    TestGate gate;
    gate.Set(false);
    buffer.SetFillHook([&gate] { gate.Pass(); });
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    for (int i = 0; i < 120; ++i) {
        block.samples[0] = 1.0f;
        EXPECT_TRUE(buffer.Render(0, block));
        EXPECT_EQ(block.samples[0], 0.0f);
    }
    EXPECT_EQ(buffer.StallCount(), 120u);
    EXPECT_DOUBLE_EQ(buffer.WorstWaitRatio(), 1.0);

    // Fed again, it plays the source, and the worst figure stays for the owner.
    gate.Set(true);
    buffer.SetMaxWait(std::chrono::milliseconds(10000));
    bool heard = false;
    // Index 2 x 2204 is the left sample of the last frame, so a hit means a whole block came from
    // the source; a few renders may pass first while the buffer refills.
    for (int i = 0; i < 10 && !heard; ++i) {
        buffer.Render(0, block);
        heard = block.samples[2 * 2204] == 0.5f;
    }
    EXPECT_TRUE(heard);
    buffer.Reset();
    EXPECT_DOUBLE_EQ(buffer.WorstWaitRatio(), 1.0);
}

TEST(ClsAudioDoubleBufferUnitTest, AProducerThatKeepsUpIsWaitedForOnlyAtTheStart)
{
    ConstantUnit source(0.25f);
    ClsAudioDoubleBufferUnit buffer;
    buffer.source = &source;
    buffer.SetMaxWait(std::chrono::milliseconds(10000));
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    // Reads as paced as the device: the producer has had its turn before each one.
    for (int i = 0; i < 300; ++i) {
        uint64_t before = buffer.FillSteps();
        ASSERT_TRUE(buffer.Render(0, block));
        // Spins until the producer completes another fill step, so each read finds filled data and
        // only the first needs to wait.
        while (buffer.FillSteps() == before)
            std::this_thread::yield();
    }
    EXPECT_LT(buffer.WorstWaitRatio(), 0.1);
    EXPECT_EQ(buffer.StallCount(), 0u);
}

TEST(ClsAudioDoubleBufferUnitTest, AResetDuringAFillStepWaitsForTheStepBeforeFreeingTheRing)
{
    ConstantUnit source(0.5f);
    ClsAudioDoubleBufferUnit buffer;
    buffer.source = &source;
    buffer.SetMaxWait(std::chrono::milliseconds(1));
    TestGate gate;
    gate.Set(false);
    buffer.SetFillHook([&gate] { gate.Pass(); });
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    // The first Render starts the producer, which then blocks in the fill hook; the loop below
    // makes sure it is inside the hook before Reset runs.
    buffer.Render(0, block);
    while (gate.waiting.load() == 0)
        std::this_thread::yield();

    std::atomic<bool> resetDone {false};
    std::thread resetter([&] {
        buffer.Reset();
        resetDone.store(true);
    });
    // Reset must still be blocked 30 ms later on the unfinished fill step; opening the gate lets
    // the step end and Reset return.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(resetDone.load());
    gate.Set(true);
    resetter.join();
    EXPECT_TRUE(resetDone.load());
    EXPECT_FALSE(buffer.IsProducerRunning());
    // Reset passes through to the source exactly once.
    EXPECT_EQ(source.resets, 1);
}

TEST(ClsAudioDoubleBufferUnitTest, AnUnknownThreadPriorityIsLogged)
{
    LogCapture log;
    ConstantUnit source(0.5f);
    ClsAudioDoubleBufferUnit buffer;
    buffer.source = &source;
    buffer.threadPriority = 2;
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    // Rendering starts the producer, which fails to take priority 2 and logs it; Reset comes
    // before the log is read.
    buffer.Render(0, block);
    buffer.Reset();
    EXPECT_NE(log.Text().find("Failed to set audio double buffer thread priority to 2\n"), std::string::npos);
}

TEST(ClsAudioDoubleBufferUnitTest, WithoutASourceItIsFinishedAndSilent)
{
    // With no source, the unit is finished from the start, and Render clears the block and returns
    // false.
    ClsAudioDoubleBufferUnit buffer;
    EXPECT_TRUE(buffer.IsFinished());
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    block.samples[0] = 1.0f;
    EXPECT_FALSE(buffer.Render(0, block));
    EXPECT_EQ(block.samples[0], 0.0f);
}
