// The mixing engine on the sound device, played in real time through SDL's disk driver
// with the double buffer on, as the program plays.
#include "MultiPlayerTestSupport.h"
#include "SignalMeasure.h"

#include "audio/ClsAudioPlayerUnitWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// Builds the engine on the real output unit with SDL pointed at its disk driver, so every frame
// the device consumes lands in capture and can be measured after the run.
struct DeviceEngine {
    explicit DeviceEngine(const std::map<std::string, int32_t>& settings)
    {
        capture = folder.File("capture.raw");
        // The variables must be set before the unit is made below: the tests check IsOpen right
        // after construction, so the device is opened with these values in place.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        // Settings go in before the engine exists because the engine is handed ReadTestSetting as
        // its way to read them.
        TestSettings() = settings;
        auto unit = std::make_unique<ClsAudioPlayerUnitWindows>();
        // The engine takes ownership of the unit; output is a borrowed pointer that stays valid
        // only while engine holds it.
        output = unit.get();
        engine = std::make_unique<ClsMultiPlayer>(std::move(unit), ReadTestSetting);
    }
    // Channel 0 of what the device took.
    std::vector<float> Captured() const
    {
        std::vector<uint8_t> bytes = ReadBytes(capture);
        std::vector<float> left;
        // Frames are four bytes, two 16-bit samples; the loop takes the first sample of each and
        // stops before a trailing partial frame, so 10 bytes give two values.
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            int16_t sample;
            memcpy(&sample, &bytes[i], 2);
            // Dividing by 32768 maps -32768..32767 onto [-1, 1).
            left.push_back(sample / 32768.0f);
        }
        return left;
    }

    // Members are destroyed in reverse order, so engine and its device go before folder, which
    // holds the capture file.
    TempFolder folder;
    std::string capture;
    ClsAudioPlayerUnitWindows* output = nullptr;
    std::unique_ptr<ClsMultiPlayer> engine;
};

} // namespace

TEST(ClsMultiPlayerRealTimeTest, SixtySecondsOfPlayAtANewKeyAndTempoCountNoStall)
{
    DeviceEngine device({{"pitchChoice", 0}});
    ClsMultiPlayer& engine = *device.engine;
    ASSERT_TRUE(device.output->IsOpen()) << device.output->ErrorText().Text();
    ASSERT_TRUE(engine.UsesDoubleBuffer());
    RecordingQuestionTarget question;
    engine.SetQuestionTarget(&question);
    // Key 2 and tempo 10 from the start; at tempo 10 the 70-second tone lasts 70 / 1.1 ≈ 63.6 s,
    // so it is still sounding when 60 s have played.
    engine.PrepareNext(2, 10, true);
    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(70).c_str()), 0, false));
    // 60u * 44100 is sixty seconds of frames at 44.1 kHz; the second argument bounds the wait, so
    // a hung device fails the test instead of blocking it.
    ASSERT_TRUE(WaitFor([&] { return device.output->PlayedPosition() >= 60u * 44100; }, 90000));
    // Neither channel's double buffer may have stalled, and the current channel's producer must
    // still be running.
    EXPECT_EQ(engine.DoubleBuffer(0).StallCount(), 0u);
    EXPECT_EQ(engine.DoubleBuffer(1).StallCount(), 0u);
    EXPECT_TRUE(engine.DoubleBuffer(engine.CurrentChannel()).IsProducerRunning());
    engine.StopAll();

    std::vector<float> left = device.Captured();
    size_t first = 0;
    size_t last = 0;
    ASSERT_TRUE(AudibleSpan(left, 0.15f, first, last));
    // At least 59 of the 60 played seconds must stay above the 0.15 threshold, leaving room for a
    // start lag.
    EXPECT_GE(last - first, 59u * 44100);
    // Measured 30 to 40 s into the sound; 493.88 Hz is 440 × 2^(2/12), two semitones above 440 Hz,
    // as key 2 asks.
    EXPECT_NEAR(ZeroCrossingFrequency(left, first + 44100 * 30, first + 44100 * 40), 493.88, 1.0);
}

TEST(ClsMultiPlayerRealTimeTest, AStarvedProducerRaisesTheQualityQuestion)
{
    // changeAudioIgnore 0 leaves the quality question allowed.
    DeviceEngine device({{"pitchChoice", 0}, {"changeAudioIgnore", 0}});
    ClsMultiPlayer& engine = *device.engine;
    ASSERT_TRUE(device.output->IsOpen()) << device.output->ErrorText().Text();
    RecordingQuestionTarget question;
    engine.SetQuestionTarget(&question);
    // Each fill step of 61 ms of audio takes 80 ms: the output keeps waiting for it.
    engine.DoubleBuffer(0).SetFillHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(80)); });
    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(70).c_str()), 0, false));
    // The slow fill hook drives the worst wait ratio of channel 0's buffer up to 0.1.
    EXPECT_TRUE(WaitFor([&] { return engine.DoubleBuffer(0).WorstWaitRatio() >= 0.1; }, 30000));
    engine.StopAll();
    // The question is counted once after StopAll.
    EXPECT_EQ(question.asked, 1);
    EXPECT_EQ(question.title, "Audio Problem");
}

// Run under ThreadSanitizer too: every change the core thread makes while the output
// thread and both producers render.
TEST(ClsMultiPlayerScenarioTest, CrossFadeFilesNextSongAndKeyChangesDuringPlay)
{
    DeviceEngine device({{"pitchChoice", 0}});
    ClsMultiPlayer& engine = *device.engine;
    ASSERT_TRUE(device.output->IsOpen()) << device.output->ErrorText().Text();
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    ClsString song(ToneFile(10).c_str());
    ClsString shortSong(ToneFile(1).c_str());

    // Each step changes the engine while the output thread renders; the pauses give both producers
    // time to run between changes.
    ASSERT_TRUE(engine.AddFile(song, 0, false));
    pause();
    engine.SetKey(2);
    engine.SetTempo(10);
    ASSERT_TRUE(engine.AddFile(shortSong, 0, false));
    pause();
    EXPECT_GT(engine.Position(), 0u);
    // Fades the current channel, then PrepareNext flips to the other with key -1 and tempo -5 from
    // the start, and the song begins there at sample offset 44100 * 2.
    engine.FadeOutChannel();
    engine.PrepareNext(-1, -5, true);
    ASSERT_TRUE(engine.AddFile(song, 44100 * 2, true));
    pause();
    engine.SetKey(1);
    engine.typeLevels[1] = 0.7f;
    engine.ApplyRegionLevels();
    engine.SetMainVolume(0.8f);
    ASSERT_TRUE(engine.AddFile(shortSong, 0, false));
    pause();
    engine.PrepareNext(0, 0, false);
    ASSERT_TRUE(engine.AddFile(shortSong, 0, false));
    engine.SetKey(-2);
    pause();
    EXPECT_TRUE(engine.OnTick());
    EXPECT_FALSE(engine.IsFinished());
    EXPECT_TRUE(engine.StopAll());
    // StopAll empties both channel mixers.
    EXPECT_EQ(engine.ChannelMixer(0).inputs.Count(), 0u);
    EXPECT_EQ(engine.ChannelMixer(1).inputs.Count(), 0u);

    // And once more after the stop: the producers start again.
    ASSERT_TRUE(engine.AddFile(shortSong, 0, false));
    pause();
    EXPECT_TRUE(engine.StopAll());
}
