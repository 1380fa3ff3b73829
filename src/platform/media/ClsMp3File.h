#pragma once
// An MP3 file decoded by libmpg123 into interleaved float samples at the file's own rate
// and channel count, with gapless trimming and sample-accurate seeking. The audio
// engine's MP3 file unit reads through it.

#include <cstddef>
#include <cstdint>

struct mpg123_handle_struct;

class ClsMp3File {
public:
    ClsMp3File() = default;
    ClsMp3File(const ClsMp3File&) = delete;
    ClsMp3File& operator=(const ClsMp3File&) = delete;
    ~ClsMp3File() { Close(); }

    // Opens the file and reads its first frame's format; false when it is not MP3.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    int SampleRate() const { return m_sampleRate; }
    int Channels() const { return m_channels; }

    // Frames per channel in the whole file; scans the file once for an exact count.
    bool FrameCount(uint64_t& frames);
    // Places the decoder so that the next sample read is the first of the frame.
    bool SeekFrame(uint64_t frame);
    // Reads up to count floats; fewer means the end of the file or a decoding failure.
    size_t ReadSamples(float* samples, size_t count);

private:
    mpg123_handle_struct* m_handle = nullptr;
    int m_sampleRate = 0;
    int m_channels = 0;
};
