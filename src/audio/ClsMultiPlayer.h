#pragma once
// The mixing engine: one graph from the output device down to two channels, and the
// operations with which the players, the live service and the screens start files,
// switch channels, change key, tempo and volume, fade and stop. Two channels exist so
// that the next song can start on one while the last one still fades out on the other.
// Each channel is an input mixer of volume units (one per file or song region), then the
// key and tempo unit and, when "useDoubleBuffer" is on, the double buffer.
//
// Every operation runs on the core thread and takes the graph mutex (the output unit's)
// for the units it touches, and the channel's source lock for the units below a double
// buffer. The engine also watches the double buffers' waits and, when playback stuttered,
// offers the faster stretcher quality once output has stopped.

#include "audio/ClsAudioDoubleBufferUnit.h"
#include "audio/ClsAudioMixerUnit.h"
#include "audio/ClsAudioPitchUnit.h"
#include "audio/ClsAudioPlayerUnit.h"
#include "audio/ClsAudioVolumeUnit.h"
#include "audio/ClsRegionVolumeUnit.h"
#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <cstdint>
#include <memory>
#include <mutex>

class ClsMultiPlayer;

// Reads one integer setting; false (the value untouched) when the key is missing. The
// settings store's integer read has this shape.
using ClsAudioSettingReader = bool (*)(const ClsString& key, int32_t& value);

// Asks the operator the engine's question and handles the answers: the main window's
// root view. Called on the core thread.
class ClsMultiPlayerQuestionTarget {
public:
    virtual ~ClsMultiPlayerQuestionTarget() = default;
    // The answers in order; primaryAnswer indexes the one with the accent face.
    virtual void AskQuestion(const ClsString& title, const ClsString& message, const ClsList<ClsString>& answers,
                             int32_t primaryAnswer) = 0;
};

// The engine's tick while anything plays: ClsMultiPlayer::OnTick on the core loop every
// period. The application core provides one built on its timer.
class ClsMultiPlayerTicker {
public:
    virtual ~ClsMultiPlayerTicker() = default;
    virtual void Start(ClsMultiPlayer& engine, uint32_t periodMs) = 0;
    virtual void Stop() = 0;
};

class ClsMultiPlayer {
public:
    static constexpr uint32_t kTickPeriodMs = 100;
    // Per millisecond: 67% per second, silent after about 19 s from full level.
    static constexpr float kFadeOutFactor = 0.99960023f;
    // A worst wait ratio from which playback counts as stuttering.
    static constexpr double kStutterRatio = 0.1;
    static const char* const kStutterTitle;
    static const char* const kStutterMessage;
    static const char* const kAnswerUseFast;
    static const char* const kAnswerNo;
    static const char* const kAnswerDontAsk;

    // The program's engine on the sound device, built on first use.
    static ClsMultiPlayer& Instance();
    // At the application's stop.
    static void DestroyInstance();
    // Used by the engine that Instance builds; set before the first Instance.
    static void SetDefaultSettingReader(ClsAudioSettingReader reader);

    // An engine around the given output unit (owned), which needs no source yet. Without
    // a reader every setting has its default.
    ClsMultiPlayer(std::unique_ptr<ClsAudioPlayerUnit> output, ClsAudioSettingReader reader);
    ~ClsMultiPlayer();
    ClsMultiPlayer(const ClsMultiPlayer&) = delete;
    ClsMultiPlayer& operator=(const ClsMultiPlayer&) = delete;

    void SetTicker(ClsMultiPlayerTicker* ticker) { m_ticker = ticker; }
    void SetQuestionTarget(ClsMultiPlayerQuestionTarget* target) { m_questionTarget = target; }

    // Switches to the other channel and sets up its key and tempo; its first render takes
    // source position 0 (fromStart) or the position of the channel left.
    bool PrepareNext(int32_t key, int32_t tempo, bool fromStart);
    // Plays a file on the current channel; start counts samples of the 44100 Hz stereo
    // stream (two per frame), used only with useStart. Whether output plays.
    bool AddFile(const ClsString& path, uint64_t start, bool useStart);
    bool SetKey(int32_t key);
    bool SetTempo(int32_t tempo);
    // Source frames pulled so far on the current channel; runs ahead of what is heard.
    uint64_t Position();
    double TimeRatio();
    // Every unit of both channels has finished.
    bool IsFinished();
    // Stored; the master gain follows at once when it lies in [0, 1].
    bool SetMainVolume(float volume);
    float MainVolume() const { return m_mainVolume; }
    // Every unit of the current channel glides to silence.
    bool FadeOutChannel();
    // Stops output, deletes the units of both channels and, when playback stuttered,
    // asks whether to use the faster quality.
    bool StopAll();
    // While output is stopped, reads "pitchChoice" into both pitch units. The current
    // channel's quality with Auto counted as Quality.
    int32_t PitchQuality();
    float RegionLevel(const ClsRegionVolumeUnit& unit);
    // Gives every region of the current channel its level from the type levels.
    void ApplyRegionLevels();
    // The tick: stops everything once the output has finished.
    bool OnTick();

    // For the players and the live service, which change these under the graph mutex
    // (and below a channel, under its source lock too).
    std::recursive_mutex& GraphMutex() { return m_output->GraphMutex(); }
    std::mutex& ChannelMutex(int32_t channel) { return m_doubleBuffers[channel].SourceMutex(); }
    ClsAudioPlayerUnit& Output() { return *m_output; }
    ClsAudioVolumeUnit& MasterVolume() { return m_masterVolume; }
    ClsAudioMixerUnit& ChannelMixer(int32_t channel) { return m_channelMixers[channel]; }
    ClsAudioPitchUnit& PitchUnit(int32_t channel) { return m_pitchUnits[channel]; }
    ClsAudioDoubleBufferUnit& DoubleBuffer(int32_t channel) { return m_doubleBuffers[channel]; }
    bool UsesDoubleBuffer() const { return m_useDoubleBuffer; }
    int32_t CurrentChannel() const { return m_currentChannel; }
    bool IsTicking() const { return m_ticking; }

    int32_t fadeLevel = 0;
    // Seconds over which region levels ramp ("fadeTime").
    float fadeTime = 2.0f;
    // Indexed by region type: 1 full track, 2 acoustic, 3 vocals.
    float typeLevels[4] = {0.0f, 0.0f, 0.0f, 0.0f};

private:
    int32_t ReadSetting(const char* key, int32_t defaultValue);
    float RegionLevelFor(const ClsRegionVolumeUnit& unit, int32_t quality, int32_t key) const;
    // Deletes every unit of the channel's mixer with its source.
    void DeleteChannelUnits(int32_t channel);
    void StartTicking();
    void StopTicking();
    void AskStutterQuestion();

    ClsAudioSettingReader m_reader = nullptr;
    ClsMultiPlayerTicker* m_ticker = nullptr;
    ClsMultiPlayerQuestionTarget* m_questionTarget = nullptr;
    bool m_ticking = false;
    bool m_useDoubleBuffer = true;

    ClsAudioVolumeUnit m_masterVolume;
    ClsAudioMixerUnit m_mainMixer;
    ClsAudioDoubleBufferUnit m_doubleBuffers[2];
    ClsAudioPitchUnit m_pitchUnits[2];
    ClsAudioMixerUnit m_channelMixers[2];
    // Declared last, destroyed first: its thread renders the units above.
    std::unique_ptr<ClsAudioPlayerUnit> m_output;
    int32_t m_currentChannel = 0;
    float m_mainVolume = 1.0f;
};
