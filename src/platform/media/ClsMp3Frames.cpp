/*
 * Decodes packets of whole MPEG layer III frames through a libmpg123 feed handle. FrameLength
 * splits each packet at frame borders, and Decode feeds one frame at a time and collects every
 * decoded frame's floats. Reset has to run before Decode, because Decode refuses to work without a
 * handle.
 */
#include "platform/media/ClsMp3Frames.h"

#include "platform/media/Mpg123Library.h"

#include <mpg123.h>

namespace {

// Kilobits per second by [MPEG-1 or not][bitrate index].
constexpr int kBitrates[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

} // namespace

// The first check needs the 11 sync bits, byte 0 of 0xFF and the top three bits of byte 1.
size_t ClsMp3Frames::FrameLength(const uint8_t* bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0)
        return 0;
    int version = (bytes[1] >> 3) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    int layer = (bytes[1] >> 1) & 3;   // 1 = layer III
    int bitrateIndex = bytes[2] >> 4;
    int rateIndex = (bytes[2] >> 2) & 3;
    int padding = (bytes[2] >> 1) & 1;
    // Version 1 and rate index 3 are reserved values; bitrate index 0 is free format and 15 is
    // invalid.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    bool mpeg1 = version == 3;
    // MPEG-2 halves and MPEG-2.5 quarters the base rate: 44100 becomes 22050 or 11025.
    int rate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    int bitrate = kBitrates[mpeg1 ? 1 : 0][bitrateIndex] * 1000;
    // MPEG-1 at 128 kbps and 44100 Hz without padding: 144 × 128000 / 44100 = 417 bytes after
    // integer division.
    return static_cast<size_t>((mpeg1 ? 144 : 72) * bitrate / rate + padding);
}

bool ClsMp3Frames::Reset()
{
    Close();
    m_handle = NewMpg123Handle();
    if (!m_handle)
        return false;
    // Packets hold whole frames: decode each at once instead of waiting for the next
    // frame's header to confirm the stream.
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.0);
    if (mpg123_open_feed(m_handle) != MPG123_OK) {
        Close();
        return false;
    }
    return true;
}

void ClsMp3Frames::Close()
{
    if (m_handle) {
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
}

bool ClsMp3Frames::Decode(const uint8_t* bytes, size_t size, std::vector<float>& samples, double& sampleRate,
                          int& channels)
{
    if (!m_handle)
        return false;
    size_t position = 0;
    while (position < size) {
        size_t length = FrameLength(bytes + position, size - position);
        // A frame that runs past the end of the packet fails the whole call; samples from the
        // frames before it stay appended.
        if (length == 0 || length > size - position)
            return false;
        if (mpg123_feed(m_handle, bytes + position, length) != MPG123_OK)
            return false;
        position += length;
        for (;;) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            size_t audioBytes = 0;
            int result = mpg123_decode_frame(m_handle, &frameNumber, &audio, &audioBytes);
            if (result == MPG123_NEW_FORMAT)
                continue;
            // Any result other than OK or a new format, usually that the feed needs more input,
            // ends the decoding of this frame and moves on to the next.
            if (result != MPG123_OK)
                break;
            if (audioBytes == 0)
                continue;
            long rate = 0;
            int frameChannels = 0;
            int encoding = 0;
            // The format is read for each frame that gives samples, so the rate and channel count
            // left behind are those of the packet's last such frame.
            mpg123_getformat(m_handle, &rate, &frameChannels, &encoding);
            sampleRate = static_cast<double>(rate);
            channels = frameChannels;
            const auto* decoded = reinterpret_cast<const float*>(audio);
            samples.insert(samples.end(), decoded, decoded + audioBytes / sizeof(float));
        }
    }
    return true;
}
