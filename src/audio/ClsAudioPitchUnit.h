#pragma once
// Changes key and tempo of a stereo stream independently with the RubberBand stretcher in
// real-time mode. Each channel of the mixing engine has one, below its double buffer and
// above the channel's input mixer. The source is pulled in steps of at least 4096 frames
// at the unit's own source position, which runs at the song's own speed while the output
// runs at the stretched speed.
//
// The stretcher is padded at the start and its start delay dropped, so that the output
// lines up with the source; when the source ends, what is left inside the stretcher is
// still played before the unit reports finished.
//
// Not locked: whoever changes key, tempo, quality or priming holds the lock that the
// puller holds while it renders (the graph mutex, or the channel lock of a double buffer).

#include "audio/ClsAudioUnit.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

class ClsAudioPitchUnit : public ClsAudioUnit {
public:
    ClsAudioPitchUnit();
    ~ClsAudioPitchUnit() override;
    ClsAudioPitchUnit(const ClsAudioPitchUnit&) = delete;
    ClsAudioPitchUnit& operator=(const ClsAudioPitchUnit&) = delete;

    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    // The source has finished and nothing is left inside the stretcher.
    bool IsFinished() override;
    // The stretcher is emptied, the position forgotten and the source reset.
    void Reset() override;

    // "pitchChoice": -1 Fast (the R2 engine), 0 Auto and 1 Quality (the R3 engine). The
    // stretcher is made anew, with the unit's key and tempo, only when the engine changes.
    void SetQuality(int32_t quality);
    int32_t Quality() const { return m_quality; }
    // The quality with Auto counted as Quality: -1 or 1 (other values as given).
    int32_t QualityClass() const { return m_quality == 0 ? 1 : m_quality; }
    // Whether the stretcher runs the R3 ("finer") engine.
    bool UsesFinerEngine() const;

    // Semitones: pitch scale 2^(key/12).
    void SetKey(int32_t key);
    int32_t Key() const { return m_key; }
    // Percent: time ratio 1/(1 + tempo/100), 1 for 0.
    void SetTempo(int32_t tempo);
    int32_t Tempo() const { return m_tempo; }
    double TimeRatio() const { return TimeRatioForTempo(m_tempo); }

    // Empties the stretcher and fixes the source position of the next render, which
    // otherwise takes the position it is asked for.
    void Prime(uint64_t position);
    bool IsPrimed() const { return m_primed; }
    // Source frames pulled so far (the position of the next pull).
    uint64_t Position() const { return m_position; }

    static float PitchScaleForKey(int32_t key);
    static double TimeRatioForTempo(int32_t tempo);

    ClsAudioUnit* source = nullptr; // not owned

private:
    void CreateStretcher();
    // Empties the stretcher and prepares its start pad and start delay.
    void Restart();
    // One step of input: start pad, one pull of the source, or the final flush.
    // False when the source failed without ending: nothing more this render.
    bool Feed(ClsAudioBuffer& block);
    void Process(uint64_t frames, bool final);

    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    bool m_primed = false;
    uint64_t m_position = 0;
    ClsAudioBuffer m_pull;
    int32_t m_key = 0;
    int32_t m_tempo = 0;
    int32_t m_quality = 0;

    uint64_t m_padLeft = 0;     // silent frames still to feed before the source
    uint64_t m_discardLeft = 0; // output frames still to drop (the start delay)
    bool m_fed = false;         // source frames went in since the restart
    bool m_finalProcessed = false;
    std::vector<float> m_in[2];
    std::vector<float> m_out[2];
};
