/*
 * Wraps a two-channel RubberBand stretcher at 44100 Hz. Render drops the start delay, pulls output
 * and calls Feed when the output is short. Feed pushes either start padding, one pull of the
 * source, or a silent final flush. Restart sets up the padding and delay counters, and m_fed and
 * m_finalProcessed track where the source stands for IsFinished. m_position is the source
 * position, which advances by whole pulls.
 */
#include "audio/ClsAudioPitchUnit.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using RubberBand::RubberBandStretcher;

namespace {

// This is both the smallest pull from the source and the maximum process size given to the
// stretcher.
constexpr uint64_t kPullFrames = 4096;
// A render feeds the stretcher at most this often, so that a stretcher that holds its
// output back can never keep the puller in a loop. Sixteen pulls are more than the
// latency of either engine at any ratio.
constexpr int kMaxFeedsPerRender = 16;

// A negative quality selects the R2 faster engine with mixed transients. Any other value selects
// the R3 finer engine.
RubberBandStretcher::Options OptionsFor(int32_t quality)
{
    if (quality < 0) {
        return RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsMixed |
               RubberBandStretcher::OptionFormantPreserved | RubberBandStretcher::OptionChannelsTogether |
               RubberBandStretcher::OptionEngineFaster;
    }
    return RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionFormantPreserved |
           RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionChannelsTogether |
           RubberBandStretcher::OptionEngineFiner;
}

// Only grows the vector and never shrinks it, so the buffers keep their largest size.
void EnsureSize(std::vector<float>& samples, uint64_t frames)
{
    if (samples.size() < frames)
        samples.resize(frames);
}

} // namespace

ClsAudioPitchUnit::ClsAudioPitchUnit()
{
    // In the constructor, QualityClass is 1 before and after, so the null stretcher is created
    // here.
    SetQuality(0);
}

ClsAudioPitchUnit::~ClsAudioPitchUnit() = default;

float ClsAudioPitchUnit::PitchScaleForKey(int32_t key)
{
    float exponent = static_cast<float>(key) / 12.0f;
    // For example, key 12 gives 2.0, key -12 gives 0.5, and key 7 gives about 1.498.
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

double ClsAudioPitchUnit::TimeRatioForTempo(int32_t tempo)
{
    // For example, tempo 25 gives 0.8, which is shorter output and faster playback. Tempo -50
    // gives 2.0.
    return tempo == 0 ? 1.0 : 1.0 / (1.0 + tempo / 100.0);
}

void ClsAudioPitchUnit::SetQuality(int32_t quality)
{
    // Only a change of engine class rebuilds the stretcher. Going from 0 to 1 keeps the existing
    // one.
    int32_t before = QualityClass();
    m_quality = quality;
    if (QualityClass() != before)
        m_stretcher.reset();
    if (!m_stretcher)
        CreateStretcher();
}

bool ClsAudioPitchUnit::UsesFinerEngine() const
{
    return m_stretcher && m_stretcher->getEngineVersion() == 3;
}

void ClsAudioPitchUnit::CreateStretcher()
{
    // The stretcher always runs at 44100 Hz with two channels. Mono sources are widened in Feed,
    // and other channel counts are handled in Render.
    m_stretcher = std::make_unique<RubberBandStretcher>(44100, 2, OptionsFor(m_quality), 1.0, 1.0);
    m_stretcher->setMaxProcessSize(kPullFrames);
    m_stretcher->setPitchScale(PitchScaleForKey(m_key));
    m_stretcher->setTimeRatio(TimeRatio());
    Restart();
}

void ClsAudioPitchUnit::Restart()
{
    m_stretcher->reset();
    // The pad and delay are read again on every restart because they depend on the stretcher's
    // current settings.
    m_padLeft = m_stretcher->getPreferredStartPad();
    m_discardLeft = m_stretcher->getStartDelay();
    m_fed = false;
    m_finalProcessed = false;
}

void ClsAudioPitchUnit::SetKey(int32_t key)
{
    m_key = key;
    // Applied at once. In real-time mode the stretcher accepts ratio changes while it is running.
    m_stretcher->setPitchScale(PitchScaleForKey(key));
}

void ClsAudioPitchUnit::SetTempo(int32_t tempo)
{
    if (tempo == m_tempo)
        return;
    m_tempo = tempo;
    m_stretcher->setTimeRatio(TimeRatio());
}

void ClsAudioPitchUnit::Prime(uint64_t position)
{
    Restart();
    m_position = position;
    m_primed = true;
}

void ClsAudioPitchUnit::Reset()
{
    Restart();
    m_primed = false;
    m_position = 0;
    // Resetting the source keeps it in step with the forgotten position.
    if (source)
        source->Reset();
}

bool ClsAudioPitchUnit::IsFinished()
{
    if (!source)
        return true;
    if (!source->IsFinished())
        return false;
    // Nothing of this source went in (or it all came out again).
    if (!m_primed || !m_fed)
        return true;
    // The final block has gone in and all of its output has been taken out.
    return m_finalProcessed && m_stretcher->available() <= 0;
}

void ClsAudioPitchUnit::Process(uint64_t frames, bool final)
{
    const float* input[2] = {m_in[0].data(), m_in[1].data()};
    m_stretcher->process(input, static_cast<size_t>(frames), final);
}

bool ClsAudioPitchUnit::Feed(ClsAudioBuffer& block)
{
    // The start pad goes in at most 4096 frames per Feed. Render calls Feed again until the pad is
    // used up.
    if (m_padLeft) {
        uint64_t frames = std::min(m_padLeft, kPullFrames);
        for (auto& channel : m_in) {
            EnsureSize(channel, frames);
            std::fill(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(frames), 0.0f);
        }
        Process(frames, false);
        m_padLeft -= frames;
        return true;
    }
    uint64_t frames = std::max<uint64_t>(kPullFrames, m_stretcher->getSamplesRequired());
    // The pull has the output block's channel count, or 2 when the block has none.
    int32_t channels = block.channels < 1 ? 2 : block.channels;
    if ((m_pull.frames != frames || m_pull.channels != channels) && !m_pull.ResizeAndClear(frames, channels))
        return false;
    for (auto& channel : m_in)
        EnsureSize(channel, frames);
    bool produced = source->Render(m_position, m_pull);
    // The position advances by the whole pull even when the source produced nothing.
    m_position += frames;
    if (!produced) {
        // A source that fails without finishing, or that finishes before any input went in, ends
        // feeding for this render.
        if (!source->IsFinished() || !m_fed)
            return false;
        // The source ended without a last block: flush the stretcher with silence, so
        // that what it still holds comes out. (A final call of no frames flushes nothing.)
        for (auto& channel : m_in)
            std::fill(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(frames), 0.0f);
        Process(frames, true);
        m_finalProcessed = true;
        return true;
    }
    const float* samples = m_pull.samples;
    // A mono pull is copied into both planes. Channels beyond the second are dropped.
    int32_t right = channels > 1 ? 1 : 0;
    for (uint64_t f = 0; f < frames; ++f) {
        m_in[0][f] = samples[f * channels];
        m_in[1][f] = samples[f * channels + right];
    }
    m_fed = true;
    // The last block that produces is marked final when the source reports finished right after
    // it.
    m_finalProcessed = source->IsFinished();
    Process(frames, m_finalProcessed);
    return true;
}

bool ClsAudioPitchUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    if (!source) {
        block.Clear();
        return false;
    }
    if (!m_primed) {
        Restart();
        m_position = position;
        m_primed = true;
    }
    // New material after the end of the last: the stretcher takes input again only
    // after a reset.
    if (m_finalProcessed && !source->IsFinished())
        Restart();

    uint64_t wanted = block.frames;
    uint64_t filled = 0;
    int feeds = 0;
    int32_t channels = block.channels;
    while (filled < wanted) {
        // available() can be negative, so it is clamped to 0.
        int available = std::max(0, m_stretcher->available());
        // Output first goes to dropping the start delay, at most 4096 frames per round.
        if (m_discardLeft && available) {
            uint64_t drop = std::min<uint64_t>({m_discardLeft, static_cast<uint64_t>(available), kPullFrames});
            EnsureSize(m_out[0], drop);
            EnsureSize(m_out[1], drop);
            float* output[2] = {m_out[0].data(), m_out[1].data()};
            m_discardLeft -= std::min<uint64_t>(drop, m_stretcher->retrieve(output, static_cast<size_t>(drop)));
            continue;
        }
        // Feeds while delay remains or while there is too little output to fill the rest of the
        // block. There are at most 16 feeds per render.
        if (m_discardLeft || static_cast<uint64_t>(available) < wanted - filled) {
            if (!m_finalProcessed && feeds < kMaxFeedsPerRender) {
                ++feeds;
                if (!Feed(block))
                    break;
                continue;
            }
            // Once feeding is done, a partial amount is still delivered, unless nothing is
            // available or delay remains.
            if (!available || m_discardLeft)
                break;
        }
        uint64_t count = std::min(static_cast<uint64_t>(available), wanted - filled);
        EnsureSize(m_out[0], count);
        EnsureSize(m_out[1], count);
        float* output[2] = {m_out[0].data(), m_out[1].data()};
        count = m_stretcher->retrieve(output, static_cast<size_t>(count));
        if (!count)
            break;
        float* out = block.samples + filled * static_cast<uint64_t>(channels);
        for (uint64_t f = 0; f < count; ++f) {
            // Mono output averages the two planes. Wider blocks get stereo in channels 0 and 1 and
            // silence in the rest.
            if (channels == 1) {
                out[0] = 0.5f * (m_out[0][f] + m_out[1][f]);
            } else {
                out[0] = m_out[0][f];
                out[1] = m_out[1][f];
                for (int32_t c = 2; c < channels; ++c)
                    out[c] = 0.0f;
            }
            out += channels;
        }
        filled += count;
    }
    // Silences the part of the block that was not filled, so the block never holds stale samples.
    if (filled < wanted) {
        size_t offset = static_cast<size_t>(filled) * static_cast<size_t>(channels);
        memset(block.samples + offset, 0, (block.SampleCount() - offset) * sizeof(float));
    }
    return filled > 0;
}
