#pragma once
// A mixing engine for the tests: its settings come from a table the test fills, and its
// output is either the offline unit (blocks rendered on demand) or the sound device.

#include "AudioTestSupport.h"

#include "audio/ClsAudioPlayerUnitOffline.h"
#include "audio/ClsMultiPlayer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The settings every engine made here reads.
std::map<std::string, int32_t>& TestSettings();
bool ReadTestSetting(const ClsString& key, int32_t& value);

struct OfflineEngine {
    explicit OfflineEngine(const std::map<std::string, int32_t>& settings);

    // Renders whole blocks for the given time and returns channel 0 of them.
    std::vector<float> Render(double seconds);
    // The same, as paced as the device: after each block the current channel's producer
    // has its turn before the next one.
    std::vector<float> RenderPaced(double seconds);
    // Appends a region unit over a tone to the current channel, as the arrangement player does.
    ClsRegionVolumeUnit* AddRegion(int32_t type, float level, double frequency, float amplitude = 0.5f,
                                   float cap = 1.0f);

    ClsAudioPlayerUnitOffline* output = nullptr;
    std::unique_ptr<ClsMultiPlayer> engine;

private:
    std::vector<float> RenderBlocks(double seconds, bool paced);
};

// Records the questions asked.
struct RecordingQuestionTarget : ClsMultiPlayerQuestionTarget {
    void AskQuestion(const ClsString& title, const ClsString& message, const ClsList<ClsString>& answers,
                     int32_t primaryAnswer) override;
    int asked = 0;
    std::string title;
    std::string message;
    std::vector<std::string> answers;
    int32_t primary = -1;
};

// Made once per process with sox: a stereo 16-bit WAV of a 440 Hz tone at half level.
std::string ToneFile(int seconds);
