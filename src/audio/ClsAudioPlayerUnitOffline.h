#pragma once
// An output unit without a device: it renders blocks on demand, exactly as the device
// thread would (same graph, same mutex, same 16-bit conversion), so tests and
// benchmarks get deterministic output of a real graph.

#include "audio/ClsAudioPlayerUnit.h"

class ClsAudioPlayerUnitOffline : public ClsAudioPlayerUnit {
public:
    bool Render(uint64_t position, ClsAudioBuffer& block) override;
    bool IsFinished() override { return !m_source || m_source->IsFinished(); }
    void Reset() override;

    void SetSource(ClsAudioUnit* source) override { m_source = source; }
    bool IsPlaying() override { return m_playing.load(); }
    bool Play() override;
    uint64_t Position() override { return m_position.load(); }

    // Renders the next 2205-frame block into pcm (4410 samples); false while not playing.
    // produced, when given, receives the graph's render result.
    bool RenderNextBlock(int16_t* pcm, bool* produced = nullptr);
    // The float block of the last render.
    const ClsAudioBuffer& LastBlock() const { return m_block; }

private:
    ClsAudioUnit* m_source = nullptr;
    ClsAudioBuffer m_block;
    std::atomic<bool> m_playing {false};
    std::atomic<uint64_t> m_position {0};
};
