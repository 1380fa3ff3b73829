/*
 * Builds and drives the playback graph. The chain runs from output to master volume to main mixer.
 * Below that, each channel has an optional double buffer, then the pitch unit, then a channel
 * mixer whose inputs are volume units over file units or song regions. PrepareNext alternates the
 * channels, and the other operations act on the current one. Where both locks are held, the graph
 * mutex comes first, and no code here holds two channel mutexes at once. While output plays, the
 * ticker calls OnTick, which runs StopAll once output finishes.
 */
#include "audio/ClsMultiPlayer.h"

#include "audio/ClsAudioPlayerUnitWindows.h"
#include "audio/ClsImportedAudioUnit.h"

#include <algorithm>

namespace {

ClsMultiPlayer* g_instance = nullptr;
ClsAudioSettingReader g_defaultReader = nullptr;

using GraphLock = std::lock_guard<std::recursive_mutex>;
using ChannelLock = std::lock_guard<std::mutex>;

} // namespace

const char* const ClsMultiPlayer::kStutterTitle = "Audio Problem";
const char* const ClsMultiPlayer::kStutterMessage =
    "Audio playback is stuttering. Switch Playback quality to Fast? This may improve playback. Library vocals will "
    "be muted if the key is more than one semitone from the original.";
const char* const ClsMultiPlayer::kAnswerUseFast = "Use Fast";
const char* const ClsMultiPlayer::kAnswerNo = "No";
const char* const ClsMultiPlayer::kAnswerDontAsk = "Don't ask again";

ClsMultiPlayer& ClsMultiPlayer::Instance()
{
    if (!g_instance)
        g_instance = new ClsMultiPlayer(std::make_unique<ClsAudioPlayerUnitWindows>(), g_defaultReader);
    return *g_instance;
}

void ClsMultiPlayer::DestroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

void ClsMultiPlayer::SetDefaultSettingReader(ClsAudioSettingReader reader)
{
    g_defaultReader = reader;
}

ClsMultiPlayer::ClsMultiPlayer(std::unique_ptr<ClsAudioPlayerUnit> output, ClsAudioSettingReader reader)
    : m_reader(reader), m_output(std::move(output))
{
    m_masterVolume.SetLevel(1.0f);
    // Read once, so whether the double buffers sit in the graph is fixed for this engine's life.
    m_useDoubleBuffer = ReadSetting("useDoubleBuffer", 1) != 0;
    m_output->SetSource(&m_masterVolume);
    m_masterVolume.source = &m_mainMixer;
    for (int32_t c = 0; c < 2; ++c) {
        m_pitchUnits[c].source = &m_channelMixers[c];
        if (m_useDoubleBuffer) {
            m_doubleBuffers[c].source = &m_pitchUnits[c];
            m_doubleBuffers[c].threadPriority = 1;
            m_mainMixer.inputs.Append(&m_doubleBuffers[c]);
        } else {
            m_mainMixer.inputs.Append(&m_pitchUnits[c]);
        }
    }
}

ClsMultiPlayer::~ClsMultiPlayer()
{
    StopAll();
    // Its thread ends with it, before the units it renders go.
    m_output.reset();
}

int32_t ClsMultiPlayer::ReadSetting(const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    // A reader that reports a missing key gets the default back, even if it wrote into value.
    if (m_reader && !m_reader(ClsString(key), value))
        value = defaultValue;
    return value;
}

bool ClsMultiPlayer::PrepareNext(int32_t key, int32_t tempo, bool fromStart)
{
    {
        GraphLock graph(GraphMutex());
        // Example: with channel 0 current, left is 0 and channel 1 becomes current. It is primed
        // at channel 0's position unless fromStart is set.
        int32_t left = m_currentChannel;
        m_currentChannel = 1 - m_currentChannel;
        uint64_t position = 0;
        if (!fromStart) {
            // This lock is released at the end of the block, before the new channel's lock is
            // taken.
            ChannelLock channel(ChannelMutex(left));
            position = m_pitchUnits[left].Position();
        }
        ChannelLock channel(ChannelMutex(m_currentChannel));
        ClsAudioPitchUnit& pitch = m_pitchUnits[m_currentChannel];
        pitch.Prime(position);
        pitch.SetKey(key);
        pitch.SetTempo(tempo);
    }
    // Runs after the graph lock is released and takes the locks itself; the new key can change
    // which vocal regions sound.
    ApplyRegionLevels();
    return true;
}

bool ClsMultiPlayer::AddFile(const ClsString& path, uint64_t start, bool useStart)
{
    ClsAudioVolumeUnit* volume = nullptr;
    ClsImportedAudioUnit* file = nullptr;
    {
        GraphLock graph(GraphMutex());
        // Pitch units are reset and given the "pitchChoice" quality only while output is stopped;
        // during playback they keep their state.
        if (!m_output->IsPlaying()) {
            int32_t quality = ReadSetting("pitchChoice", 0);
            for (int32_t c = 0; c < 2; ++c) {
                ChannelLock channel(ChannelMutex(c));
                m_pitchUnits[c].Reset();
                m_pitchUnits[c].SetQuality(quality);
            }
        }
        // A finished file unit is reused rather than made anew.
        for (int32_t c = 0; c < 2 && !volume; ++c) {
            ChannelLock channel(ChannelMutex(c));
            ClsList<ClsAudioUnit*>& inputs = m_channelMixers[c].inputs;
            for (auto* node = inputs.Head(); node; node = node->next) {
                if (dynamic_cast<ClsRegionVolumeUnit*>(node->value))
                    continue;
                // This cast relies on every non-region input being a volume unit; FadeOutChannel
                // and DeleteChannelUnits cast every input the same way.
                auto* candidate = static_cast<ClsAudioVolumeUnit*>(node->value);
                auto* imported = dynamic_cast<ClsImportedAudioUnit*>(candidate->source);
                if (!imported || !candidate->IsFinished())
                    continue;
                // Taken out of the mixer before it is reopened outside the lock, so rendering no
                // longer reaches it.
                inputs.Remove(node);
                candidate->Reset();
                volume = candidate;
                file = imported;
                break;
            }
        }
    }
    if (!volume) {
        volume = new ClsAudioVolumeUnit();
        file = new ClsImportedAudioUnit();
        volume->source = file;
    }
    volume->SetLevel(1.0f);
    // Opened outside the mutex: the unit is not in the graph yet, and a slow open must
    // not hold up the output thread.
    if (!file->Open(path, useStart ? start / 2 : 0)) {
        // A reused unit was already removed from the mixer, so it is freed here as well.
        delete file;
        delete volume;
        return false;
    }
    {
        GraphLock graph(GraphMutex());
        ChannelLock channel(ChannelMutex(m_currentChannel));
        m_channelMixers[m_currentChannel].inputs.Append(volume);
    }
    // Play is called for each added file; ticking starts with the first play that succeeds.
    bool playing = m_output->Play();
    if (playing && !m_ticking)
        StartTicking();
    return playing;
}

bool ClsMultiPlayer::SetKey(int32_t key)
{
    {
        GraphLock graph(GraphMutex());
        ChannelLock channel(ChannelMutex(m_currentChannel));
        m_pitchUnits[m_currentChannel].SetKey(key);
    }
    ApplyRegionLevels();
    return true;
}

bool ClsMultiPlayer::SetTempo(int32_t tempo)
{
    {
        GraphLock graph(GraphMutex());
        ChannelLock channel(ChannelMutex(m_currentChannel));
        m_pitchUnits[m_currentChannel].SetTempo(tempo);
    }
    ApplyRegionLevels();
    return true;
}

uint64_t ClsMultiPlayer::Position()
{
    GraphLock graph(GraphMutex());
    // The pitch unit sits below the double buffer, so reading it needs that buffer's source lock
    // as well.
    ChannelLock channel(ChannelMutex(m_currentChannel));
    return m_pitchUnits[m_currentChannel].Position();
}

double ClsMultiPlayer::TimeRatio()
{
    GraphLock graph(GraphMutex());
    return m_pitchUnits[m_currentChannel].TimeRatio();
}

bool ClsMultiPlayer::IsFinished()
{
    GraphLock graph(GraphMutex());
    return m_output->IsFinished();
}

bool ClsMultiPlayer::SetMainVolume(float volume)
{
    GraphLock graph(GraphMutex());
    m_mainVolume = volume;
    // Out-of-range values are still stored: 1.5f makes MainVolume return 1.5, while the master
    // gain keeps its old level.
    if (volume >= 0.0f && volume <= 1.0f)
        m_masterVolume.SetLevel(volume);
    return true;
}

bool ClsMultiPlayer::FadeOutChannel()
{
    GraphLock graph(GraphMutex());
    ChannelLock channel(ChannelMutex(m_currentChannel));
    for (ClsAudioUnit* input : m_channelMixers[m_currentChannel].inputs) {
        auto* volume = static_cast<ClsAudioVolumeUnit*>(input);
        // Every input, region units included, glides to silence through the volume unit's
        // per-millisecond factor.
        volume->factor = kFadeOutFactor;
        volume->step = 0.0f;
        volume->target = 0.0f;
    }
    return true;
}

void ClsMultiPlayer::DeleteChannelUnits(int32_t channel)
{
    // Callers hold the graph mutex and this channel's lock. Each source is deleted with its volume
    // unit, so a source must belong to only one of them.
    ClsList<ClsAudioUnit*>& inputs = m_channelMixers[channel].inputs;
    for (ClsAudioUnit* input : inputs) {
        auto* volume = static_cast<ClsAudioVolumeUnit*>(input);
        delete volume->source;
        delete volume;
    }
    inputs.Clear();
}

bool ClsMultiPlayer::StopAll()
{
    StopTicking();
    // Taken before the reset, so the stutter check follows only a stop of real playback.
    bool wasPlaying = m_output->IsPlaying();
    // Without the mutex: the output thread may be waiting for it. This stops the output
    // thread and then both producers, before any unit goes.
    m_output->Reset();
    double worst = 0.0;
    {
        GraphLock graph(GraphMutex());
        for (int32_t c = 0; c < 2; ++c) {
            ChannelLock channel(ChannelMutex(c));
            DeleteChannelUnits(c);
            worst = std::max(worst, m_doubleBuffers[c].WorstWaitRatio());
        }
        fadeLevel = 0;
    }
    // The worst ratio over both double buffers decides. Output is stopped here, so PitchQuality
    // rereads "pitchChoice" first. A quality class below 0 never gets the question.
    if (wasPlaying && worst >= kStutterRatio && PitchQuality() >= 0 && ReadSetting("changeAudioIgnore", 0) == 0)
        AskStutterQuestion();
    return true;
}

void ClsMultiPlayer::AskStutterQuestion()
{
    // Without a target the question is dropped; the target handles the answers. Answer 0, "Use
    // Fast", gets the accent.
    if (!m_questionTarget)
        return;
    ClsList<ClsString> answers;
    answers.Append(ClsString(kAnswerUseFast));
    answers.Append(ClsString(kAnswerNo));
    answers.Append(ClsString(kAnswerDontAsk));
    m_questionTarget->AskQuestion(ClsString(kStutterTitle), ClsString(kStutterMessage), answers, 0);
}

int32_t ClsMultiPlayer::PitchQuality()
{
    // Only the core thread changes quality, and only while output is stopped, when no
    // producer runs; the channel locks keep that true even if one did.
    if (!m_output->IsPlaying()) {
        int32_t quality = ReadSetting("pitchChoice", 0);
        for (int32_t c = 0; c < 2; ++c) {
            ChannelLock channel(ChannelMutex(c));
            m_pitchUnits[c].SetQuality(quality);
        }
    }
    return m_pitchUnits[m_currentChannel].QualityClass();
}

float ClsMultiPlayer::RegionLevelFor(const ClsRegionVolumeUnit& unit, int32_t quality, int32_t key) const
{
    float level = 0.0f;
    switch (unit.regionType) {
    case 1:
        level = typeLevels[1];
        break;
    case 2:
        // An acoustic region is capped by capLevel only while the full-track level is nonzero.
        // Full 0.8, acoustic 1.0 and cap 0.5 give 0.5; full 0 gives 1.0. The result is then scaled
        // by regionLevel.
        level = typeLevels[1] != 0.0f ? std::min(unit.capLevel, typeLevels[2]) : typeLevels[2];
        break;
    case 3: {
        // How far the key may move before the stretcher's artefacts on voices show.
        int32_t limit = quality == -1 ? 1 : quality == 1 ? 2 : 0;
        level = key >= -limit && key <= limit ? typeLevels[3] : 0.0f;
        break;
    }
    default:
        break;
    }
    return unit.regionLevel * level;
}

float ClsMultiPlayer::RegionLevel(const ClsRegionVolumeUnit& unit)
{
    return RegionLevelFor(unit, PitchQuality(), m_pitchUnits[m_currentChannel].Key());
}

void ClsMultiPlayer::ApplyRegionLevels()
{
    GraphLock graph(GraphMutex());
    // PitchQuality takes each channel lock itself, so it must run before the current channel's
    // lock is taken; std::mutex is not recursive.
    int32_t quality = PitchQuality();
    int32_t key = m_pitchUnits[m_currentChannel].Key();
    ChannelLock channel(ChannelMutex(m_currentChannel));
    for (ClsAudioUnit* input : m_channelMixers[m_currentChannel].inputs) {
        auto* region = dynamic_cast<ClsRegionVolumeUnit*>(input);
        if (!region)
            continue;
        float level = RegionLevelFor(*region, quality, key);
        // A level outside [0, 1] leaves the region as it was.
        if (level < 0.0f || level > 1.0f)
            continue;
        // Vocals switch at once, so that a key change that mutes or restores them is
        // heard without a ramp; the other layers ramp over the fade time.
        if (region->regionType != 3 && fadeTime > 0.0f) {
            if (level == region->targetGain)
                continue;
            region->targetGain = level;
            // With the default 2 s this is 88200 frames. A fade that truncates to 0 frames falls
            // through to the jump below.
            region->rampFramesLeft = static_cast<uint64_t>(fadeTime * 44100.0f);
            if (region->rampFramesLeft)
                continue;
        }
        // A jump: the gain changes at once, no ramp is left, and the base level is set back to 1.
        region->currentGain = region->targetGain = level;
        region->rampFramesLeft = 0;
        region->SetLevel(1.0f);
    }
}

bool ClsMultiPlayer::OnTick()
{
    bool finished;
    {
        // Only the check holds the lock. StopAll runs after it is released because it resets the
        // output without the graph mutex.
        GraphLock graph(GraphMutex());
        finished = m_output->IsFinished();
    }
    if (finished)
        StopAll();
    return true;
}

void ClsMultiPlayer::StartTicking()
{
    // The flag is set even without a ticker, so StopTicking still clears it.
    m_ticking = true;
    if (m_ticker)
        m_ticker->Start(*this, kTickPeriodMs);
}

void ClsMultiPlayer::StopTicking()
{
    if (!m_ticking)
        return;
    m_ticking = false;
    if (m_ticker)
        m_ticker->Stop();
}
