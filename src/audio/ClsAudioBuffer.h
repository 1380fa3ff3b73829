#pragma once
// One block of interleaved 32-bit float samples (nominal range -1.0 to 1.0) as the units
// of the audio graph pass them: frames x channels values. A buffer either owns its
// samples or is a view into memory that belongs to someone else (a ring, a look-ahead).
// The capacity lets a reused buffer change shape without reallocating every block.

#include <cstddef>
#include <cstdint>

class ClsAudioBuffer {
public:
    ClsAudioBuffer() = default;
    ClsAudioBuffer(const ClsAudioBuffer&) = delete;
    ClsAudioBuffer& operator=(const ClsAudioBuffer&) = delete;
    ~ClsAudioBuffer() { Release(); }

    // A view of frames x channels samples at the given memory (not owned).
    static void MakeView(ClsAudioBuffer& view, float* samples, uint64_t frames, int32_t channels);

    // Gives the buffer the shape, owned, with every sample 0.0. False when the memory
    // cannot be had; the buffer is unchanged then.
    bool ResizeAndClear(uint64_t frames, int32_t channels);
    // The same without clearing: an owned buffer keeps its leading samples.
    bool Resize(uint64_t frames, int32_t channels);
    void Clear();
    // Frees owned samples; the fields become zero.
    void Release();
    // Frees the samples whether owned or not; the fields become zero.
    void ReleaseAlways();

    size_t SampleCount() const { return static_cast<size_t>(frames) * static_cast<size_t>(channels); }

    float* samples = nullptr;
    uint64_t frames = 0;
    int32_t channels = 0;
    bool owned = false;

private:
    size_t m_capacity = 0; // samples allocated, when owned
};
