/*
 * Drives the two-channel engine with no device through OfflineEngine, rendering blocks of the left
 * channel and judging them by RMS, audible span and zero-crossing frequency. Settings come from
 * TestSettings, and most tests turn the double buffer off. Regions added with AddRegion take their
 * gain from typeLevels once ApplyRegionLevels runs. Key, tempo, channel flips, fades, volume,
 * start offsets, failed opens, the tick and the stutter question are each checked against the
 * measured sound or the engine's state.
 */
#include "MultiPlayerTestSupport.h"
#include "SignalMeasure.h"

#include "audio/ClsImportedAudioUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The RMS of a tone at half level.
constexpr double kToneRms = 0.5 / 1.41421356;

// Takes the RMS of the last seconds of left; left must hold at least that many frames, e.g. 0.5 s
// needs 22050.
double TailRms(const std::vector<float>& left, double seconds)
{
    auto frames = static_cast<size_t>(seconds * 44100.0);
    return Rms(left, left.size() - frames, left.size());
}

// Takes the periodic timer's place: counts Start and Stop calls and keeps the last period, so
// tests see when the engine starts or stops ticking.
struct RecordingTicker : ClsMultiPlayerTicker {
    void Start(ClsMultiPlayer&, uint32_t periodMs) override
    {
        ++starts;
        period = periodMs;
    }
    void Stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
    uint32_t period = 0;
};

} // namespace

TEST(ClsMultiPlayerTest, SixtySecondsAtKeyTwoAndTempoTenLastSixtyOverOnePointOneAtTheRaisedPitch)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", 0}});
    ClsMultiPlayer& engine = *offline.engine;
    EXPECT_TRUE(engine.PrepareNext(2, 10, true));
    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(60).c_str()), 0, false));
    EXPECT_TRUE(engine.PitchUnit(engine.CurrentChannel()).UsesFinerEngine());
    // Tempo 10 gives a time ratio of 1 / 1.1 ≈ 0.909.
    EXPECT_NEAR(engine.TimeRatio(), 1.0 / 1.1, 1e-12);

    std::vector<float> left;
    // Renders one second at a time, capped at 70 s so a file that never finishes still ends the
    // loop.
    while (!engine.IsFinished() && left.size() < 44100u * 70) {
        std::vector<float> more = offline.Render(1.0);
        left.insert(left.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(engine.IsFinished());
    size_t first = 0;
    size_t last = 0;
    // The threshold is half the tone's RMS, ≈ 0.177.
    ASSERT_TRUE(AudibleSpan(left, static_cast<float>(kToneRms / 2), first, last));
    // 60 s at tempo 10 must sound for 60 / 1.1 ≈ 54.55 s within 50 ms, starting within 2205
    // frames, also 50 ms.
    EXPECT_NEAR(static_cast<double>(last - first) / 44100.0, 60.0 / 1.1, 0.05);
    EXPECT_LT(first, 2205u);
    // 493.88 Hz is 440 × 2^(2/12), the key-2 pitch, measured 20 to 30 s in.
    EXPECT_NEAR(ZeroCrossingFrequency(left, 44100 * 20, 44100 * 30), 493.88, 1.0);
}

TEST(ClsMultiPlayerTest, VocalsPlayOnlyWhileTheKeyStaysWithinWhatTheQualityAllows)
{
    // With pitchChoice -1 only keys within one semitone keep vocals; with 0 or 1 key -2 still
    // plays while ±3 mutes.
    const struct {
        int32_t pitchChoice;
        int32_t key;
        bool audible;
    } cases[] = {
        {-1, 2, false}, {-1, 1, true}, {-1, -1, true}, {-1, 0, true},
        {0, -2, true},  {1, -2, true}, {0, -3, false}, {1, 3, false},
    };
    for (const auto& test : cases) {
        OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", test.pitchChoice}});
        ClsMultiPlayer& engine = *offline.engine;
        engine.typeLevels[1] = 1.0f;
        engine.typeLevels[2] = 1.0f;
        engine.typeLevels[3] = 0.8f;
        // Region type 3 carries vocals at typeLevels[3], 0.8.
        ClsRegionVolumeUnit* vocals = offline.AddRegion(3, 1.0f, 440.0);
        engine.SetKey(test.key);
        EXPECT_FLOAT_EQ(engine.RegionLevel(*vocals), test.audible ? 0.8f : 0.0f) << test.pitchChoice << " " << test.key;
        // Vocals switch at once, whatever the fade time.
        EXPECT_EQ(vocals->rampFramesLeft, 0u);
        offline.output->Play();
        // Judges the last half second of one rendered second, leaving start-up out.
        double rms = TailRms(offline.Render(1.0), 0.5);
        if (test.audible)
            EXPECT_NEAR(rms, 0.8 * kToneRms, 0.1 * kToneRms) << test.pitchChoice << " " << test.key;
        else
            EXPECT_LT(rms, 1e-4) << test.pitchChoice << " " << test.key;
    }
}

TEST(ClsMultiPlayerTest, AcousticRegionsAreCappedWhileFullTracksPlay)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    // fadeTime 0 makes level changes take effect at once, so currentGain equals the target right
    // after ApplyRegionLevels.
    engine.fadeTime = 0.0f;
    engine.typeLevels[1] = 0.0f;
    engine.typeLevels[2] = 1.0f;
    ClsRegionVolumeUnit* acoustic = offline.AddRegion(2, 1.0f, 440.0, 0.5f, 0.5f);
    engine.ApplyRegionLevels();
    offline.output->Play();
    // With full tracks at 0 the acoustic region plays at full level, giving the tone's RMS as the
    // reference.
    double reference = TailRms(offline.Render(1.0), 0.4);
    EXPECT_NEAR(reference, kToneRms, 0.05 * kToneRms);

    const struct {
        float fullTrack;
        float acousticLevel;
        float heard;
    } cases[] = {{0.3f, 0.8f, 0.5f}, {0.0f, 0.8f, 0.8f}, {1.0f, 0.2f, 0.2f}, {0.0f, 0.0f, 0.0f}};
    // In these cases a non-zero full-track level caps the acoustic level at 0.5: 0.8 becomes 0.5
    // at 0.3, 0.2 stays 0.2 at 1.0, and with full tracks at 0 an acoustic 0.8 passes whole.
    for (const auto& test : cases) {
        engine.typeLevels[1] = test.fullTrack;
        engine.typeLevels[2] = test.acousticLevel;
        EXPECT_FLOAT_EQ(engine.RegionLevel(*acoustic), test.heard);
        engine.ApplyRegionLevels();
        EXPECT_FLOAT_EQ(acoustic->currentGain, test.heard);
        double rms = TailRms(offline.Render(0.6), 0.3);
        // The output's ratio to the reference must match the expected gain within 0.02.
        EXPECT_NEAR(rms / reference, test.heard, 0.02) << test.fullTrack << " " << test.acousticLevel;
    }
    // Levels outside [0, 1] are ignored.
    engine.typeLevels[2] = 1.5f;
    engine.ApplyRegionLevels();
    // The 1.5 is not applied, so the target stays at 0.0 from the last case.
    EXPECT_FLOAT_EQ(acoustic->targetGain, 0.0f);
}

TEST(ClsMultiPlayerTest, RegionLevelChangesRampOverTheFadeTimeOrAtOnceWithoutOne)
{
    // Runs once with a two-second fade and once with none.
    for (float fadeTime : {2.0f, 0.0f}) {
        OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
        ClsMultiPlayer& engine = *offline.engine;
        engine.fadeTime = fadeTime;
        engine.typeLevels[1] = 1.0f;
        ClsRegionVolumeUnit* full = offline.AddRegion(1, 1.0f, 440.0);
        engine.ApplyRegionLevels();
        offline.output->Play();
        double reference = TailRms(offline.Render(1.0), 0.4);

        engine.typeLevels[1] = 0.5f;
        engine.ApplyRegionLevels();
        // Two seconds at 44100 Hz is 88200 frames of ramp; without a fade there is none.
        EXPECT_EQ(full->rampFramesLeft, fadeTime > 0.0f ? 88200u : 0u);
        std::vector<float> left = offline.Render(3.0);
        // Halfway through the ramp the level is halfway (the stretcher delays it a little).
        double middle = Rms(left, 44100 - 2205, 44100 + 2205) / reference;
        double end = TailRms(left, 0.5) / reference;
        // With the ramp, one second in, the gain is halfway from 1.0 to 0.5, so 0.75; without one
        // it is already 0.5.
        EXPECT_NEAR(middle, fadeTime > 0.0f ? 0.75 : 0.5, 0.04) << fadeTime;
        EXPECT_NEAR(end, 0.5, 0.02) << fadeTime;
    }
}

TEST(ClsMultiPlayerTest, MasterVolumeScalesTheMixAndIgnoresValuesOutsideTheRange)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    engine.typeLevels[1] = 1.0f;
    offline.AddRegion(1, 1.0f, 440.0);
    engine.ApplyRegionLevels();
    offline.output->Play();
    double full = TailRms(offline.Render(1.0), 0.5);

    EXPECT_TRUE(engine.SetMainVolume(0.5f));
    // Half volume halves the RMS.
    EXPECT_NEAR(TailRms(offline.Render(0.5), 0.5) / full, 0.5, 0.01);
    // 1.5 is accepted and reported by MainVolume but not applied: the master gain and the output
    // stay at 0.5.
    EXPECT_TRUE(engine.SetMainVolume(1.5f));
    EXPECT_FLOAT_EQ(engine.MainVolume(), 1.5f);
    EXPECT_FLOAT_EQ(engine.MasterVolume().gain, 0.5f);
    EXPECT_NEAR(TailRms(offline.Render(0.5), 0.5) / full, 0.5, 0.01);
    // Zero is in range and silences the mix.
    EXPECT_TRUE(engine.SetMainVolume(0.0f));
    EXPECT_LT(TailRms(offline.Render(0.5), 0.5), 1e-6);
}

TEST(ClsMultiPlayerTest, FadingOutAChannelLosesAThirdOfItsLevelEverySecondWhileTheOtherPlaysOn)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    engine.typeLevels[1] = 1.0f;
    offline.AddRegion(1, 1.0f, 440.0);
    engine.ApplyRegionLevels();
    offline.output->Play();
    offline.Render(0.5);
    EXPECT_TRUE(engine.FadeOutChannel());
    std::vector<float> left = offline.Render(2.5);
    // RMS over 0.1 s windows one and two seconds after the fade starts; losing a third per second
    // puts their ratio near 0.67.
    double second = Rms(left, 44100, 44100 + 4410);
    double third = Rms(left, 88200, 88200 + 4410);
    EXPECT_NEAR(third / second, 0.67, 0.02);

    // The next song starts on the other channel at full level while the first fades on.
    EXPECT_TRUE(engine.PrepareNext(0, 0, true));
    // PrepareNext switches from channel 0 to channel 1.
    EXPECT_EQ(engine.CurrentChannel(), 1);
    offline.AddRegion(1, 1.0f, 440.0);
    engine.ApplyRegionLevels();
    offline.Render(1.0);
    // Holds the graph mutex while the mixers' inputs are read and cast to the volume units that
    // carry each channel's gain.
    std::lock_guard<std::recursive_mutex> graph(engine.GraphMutex());
    auto* faded = static_cast<ClsAudioVolumeUnit*>(*engine.ChannelMixer(0).inputs.At(0));
    auto* fresh = static_cast<ClsAudioVolumeUnit*>(*engine.ChannelMixer(1).inputs.At(0));
    // The faded channel's gain must be near 0.99960023^3450 ≈ 0.25, while the new channel sits
    // untouched at 1.
    EXPECT_NEAR(faded->gain, std::pow(0.99960023, 3450.0), 0.02);
    EXPECT_FLOAT_EQ(fresh->gain, 1.0f);
}

TEST(ClsMultiPlayerTest, PrepareNextFlipsChannelsAndCarriesThePositionUnlessFromTheStart)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    engine.typeLevels[1] = 1.0f;
    offline.AddRegion(1, 1.0f, 440.0);
    offline.output->Play();
    offline.Render(1.0);
    uint64_t position = engine.Position();
    EXPECT_GT(position, 44100u);

    // From-start false keeps the play position across the flip, and the new channel's pitch unit
    // is primed at key 2.
    EXPECT_TRUE(engine.PrepareNext(2, 10, false));
    EXPECT_EQ(engine.CurrentChannel(), 1);
    EXPECT_EQ(engine.Position(), position);
    EXPECT_TRUE(engine.PitchUnit(1).IsPrimed());
    EXPECT_EQ(engine.PitchUnit(1).Key(), 2);
    EXPECT_NEAR(engine.TimeRatio(), 1.0 / 1.1, 1e-12);
    // The time ratio is 1 / (1 + tempo / 100): tempo -20 gives 1 / 0.8 = 1.25, and tempo 0 gives
    // exactly 1.
    EXPECT_TRUE(engine.SetTempo(-20));
    EXPECT_NEAR(engine.TimeRatio(), 1.25, 1e-12);
    EXPECT_TRUE(engine.SetTempo(0));
    EXPECT_EQ(engine.TimeRatio(), 1.0);

    // From the start: flips back to channel 0 and resets the position to 0.
    EXPECT_TRUE(engine.PrepareNext(0, 0, true));
    EXPECT_EQ(engine.CurrentChannel(), 0);
    EXPECT_EQ(engine.Position(), 0u);
}

TEST(ClsMultiPlayerTest, AStartPositionInSamplesStartsTheFileThere)
{
    std::string path = TestMedia::Get().Folder() + "/halves.wav";
    // Writes a 10 s stereo file: five seconds at 300 Hz, then five at 700 Hz.
    ASSERT_TRUE(RunCommand("sox -D -n -r 44100 -c 2 -b 16 " + path + " synth 5 sine 300 vol 0.5 : synth 5 sine 700 vol 0.5"));
    for (bool useStart : {true, false}) {
        OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
        // 441000 interleaved samples over two channels is 220500 frames, 5 s at 44100 Hz, the
        // start of the 700 Hz half; with useStart false the offset is ignored and 300 Hz plays.
        ASSERT_TRUE(offline.engine->AddFile(ClsString(path.c_str()), 441000, useStart));
        std::vector<float> left = offline.Render(1.0);
        // Skips the first 0.1 s and measures up to one second.
        EXPECT_NEAR(ZeroCrossingFrequency(left, 4410, 44100), useStart ? 700.0 : 300.0, 2.0);
    }
}

TEST(ClsMultiPlayerTest, AFileThatFailsToOpenLeavesTheChannelAndTheOutputAsTheyWere)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    RecordingTicker ticker;
    engine.SetTicker(&ticker);
    // A failed open starts nothing: the output stays stopped, the mixer empty and the ticker
    // unstarted.
    EXPECT_FALSE(engine.AddFile(ClsString("/nonexistent/song.mp3"), 0, false));
    EXPECT_FALSE(offline.output->IsPlaying());
    EXPECT_EQ(engine.ChannelMixer(0).inputs.Count(), 0u);
    EXPECT_EQ(ticker.starts, 0);

    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(1).c_str()), 0, false));
    // The first successful file starts the ticker once with a 100 ms period.
    EXPECT_EQ(ticker.starts, 1);
    EXPECT_EQ(ticker.period, 100u);
    // A later failure leaves the playing file and the output as they were.
    EXPECT_FALSE(engine.AddFile(ClsString("/nonexistent/other.wav"), 0, false));
    EXPECT_TRUE(offline.output->IsPlaying());
    EXPECT_EQ(engine.ChannelMixer(0).inputs.Count(), 1u);
}

TEST(ClsMultiPlayerTest, AFinishedFileUnitIsReusedAndTheTickStopsEverythingOnceAllHaveEnded)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", -1}});
    ClsMultiPlayer& engine = *offline.engine;
    RecordingTicker ticker;
    engine.SetTicker(&ticker);
    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(1).c_str()), 0, false));
    // Keeps the first file unit to check that the next AddFile reuses it instead of adding a
    // second input.
    ClsAudioUnit* first = *engine.ChannelMixer(0).inputs.At(0);
    while (!engine.IsFinished())
        offline.Render(0.5);
    EXPECT_TRUE(first->IsFinished());

    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(1).c_str()), 0, false));
    EXPECT_EQ(engine.ChannelMixer(0).inputs.Count(), 1u);
    EXPECT_EQ(*engine.ChannelMixer(0).inputs.At(0), first);
    EXPECT_FALSE(engine.IsFinished());
    // While a file still plays, the tick keeps the output running.
    EXPECT_TRUE(engine.OnTick());
    EXPECT_TRUE(offline.output->IsPlaying());

    while (!engine.IsFinished())
        offline.Render(0.5);
    // Once every input has finished, the tick stops the output and the ticker and empties the
    // mixer.
    EXPECT_TRUE(engine.OnTick());
    EXPECT_FALSE(offline.output->IsPlaying());
    EXPECT_FALSE(engine.IsTicking());
    EXPECT_EQ(ticker.stops, 1);
    EXPECT_EQ(engine.ChannelMixer(0).inputs.Count(), 0u);
}

TEST(ClsMultiPlayerTest, AStutteringPlayAsksOnceWhetherToUseFastUnlessFastOrNotToAsk)
{
    const struct {
        int32_t pitchChoice;
        int32_t ignore;
        bool starved;
        bool asked;
    } cases[] = {
        {0, 0, true, true}, {1, 0, true, true}, {-1, 0, true, false}, {0, 1, true, false}, {0, 0, false, false},
    };
    for (const auto& test : cases) {
        OfflineEngine offline({{"pitchChoice", test.pitchChoice}, {"changeAudioIgnore", test.ignore}});
        ClsMultiPlayer& engine = *offline.engine;
        ASSERT_TRUE(engine.UsesDoubleBuffer());
        RecordingQuestionTarget question;
        engine.SetQuestionTarget(&question);
        TestGate gate;
        // When starved the gate starts closed, so fills wait in the hook while a 1 ms maximum wait
        // lets the output give up on them and count stalls; otherwise the gate is open and the
        // wait is 10 s.
        gate.Set(!test.starved);
        engine.DoubleBuffer(0).SetFillHook([&gate] { gate.Pass(); });
        engine.DoubleBuffer(0).SetMaxWait(std::chrono::milliseconds(test.starved ? 1 : 10000));
        ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(10).c_str()), 0, false));
        if (test.starved)
            offline.Render(6.0);
        else
            offline.RenderPaced(6.0);
        // The gate opens before StopAll so a producer held in the fill hook can return.
        gate.Set(true);
        EXPECT_TRUE(engine.StopAll());
        // The question comes at StopAll, once at most.
        ASSERT_EQ(question.asked, test.asked ? 1 : 0) << test.pitchChoice << " " << test.ignore;
        if (test.asked) {
            EXPECT_EQ(question.title, "Audio Problem");
            EXPECT_EQ(question.message,
                      "Audio playback is stuttering. Switch Playback quality to Fast? This may improve playback. "
                      "Library vocals will be muted if the key is more than one semitone from the original.");
            EXPECT_EQ(question.answers, (std::vector<std::string> {"Use Fast", "No", "Don't ask again"}));
            // The first answer, Use Fast, is the primary one.
            EXPECT_EQ(question.primary, 0);
            EXPECT_GT(engine.DoubleBuffer(0).StallCount(), 0u);
        }
        // Stopping again, with nothing playing, asks nothing.
        EXPECT_TRUE(engine.StopAll());
        EXPECT_EQ(question.asked, test.asked ? 1 : 0);
    }
}

TEST(ClsMultiPlayerTest, TheQualityIsReadWhileOutputIsStoppedAndTakesEffectOnTheNextFile)
{
    OfflineEngine offline({{"useDoubleBuffer", 0}, {"pitchChoice", 0}});
    ClsMultiPlayer& engine = *offline.engine;
    // pitchChoice 0 reads as quality 1.
    EXPECT_EQ(engine.PitchQuality(), 1);
    ASSERT_TRUE(engine.AddFile(ClsString(ToneFile(1).c_str()), 0, false));
    // A change made during play is not read until output stops.
    TestSettings()["pitchChoice"] = -1;
    // Playing: the units keep their quality.
    EXPECT_EQ(engine.PitchQuality(), 1);
    EXPECT_TRUE(engine.PitchUnit(0).UsesFinerEngine());
    engine.StopAll();
    // After StopAll the new value is read, and neither channel's pitch unit uses the finer engine.
    EXPECT_EQ(engine.PitchQuality(), -1);
    EXPECT_FALSE(engine.PitchUnit(0).UsesFinerEngine());
    EXPECT_FALSE(engine.PitchUnit(1).UsesFinerEngine());
}
