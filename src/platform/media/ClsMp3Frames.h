#pragma once
// MPEG audio layer III frames taken from a container (one packet holds one or more
// whole frames) decoded by libmpg123 into interleaved float samples. The decoder keeps
// the bit reservoir between packets until it is reset after a seek.

#include <cstddef>
#include <cstdint>
#include <vector>

struct mpg123_handle_struct;

class ClsMp3Frames {
public:
    ClsMp3Frames() = default;
    ClsMp3Frames(const ClsMp3Frames&) = delete;
    ClsMp3Frames& operator=(const ClsMp3Frames&) = delete;
    ~ClsMp3Frames() { Close(); }

    // Starts a fresh decoder (also after a seek); false when libmpg123 cannot make one.
    bool Reset();
    void Close();

    // Decodes every frame of the packet in order and appends their samples; the rate and
    // channel count of the last frame that gave samples are stored. False when a part
    // of the packet holds no complete layer III frame.
    bool Decode(const uint8_t* bytes, size_t size, std::vector<float>& samples, double& sampleRate,
                int& channels);

    // Byte length of the layer III frame whose header starts at bytes, 0 when there is
    // no valid header (free-format frames are not supported).
    static size_t FrameLength(const uint8_t* bytes, size_t size);

private:
    mpg123_handle_struct* m_handle = nullptr;
};
