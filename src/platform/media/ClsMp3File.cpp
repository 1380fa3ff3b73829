/*
 * Wraps one libmpg123 handle that reads an MP3 file by path. Open fixes the float output format
 * from the first frame, and FrameCount, SeekFrame and ReadSamples then work in frames per channel
 * and float samples on that handle. Close resets the format fields, so SampleRate and Channels are
 * 0 while the file is closed.
 */
#include "platform/media/ClsMp3File.h"

#include "platform/media/Mpg123Library.h"

#include <mpg123.h>

#include <cstdio>

bool ClsMp3File::Open(const char* path)
{
    Close();
    m_handle = NewMpg123Handle();
    if (!m_handle)
        return false;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open(m_handle, path) != MPG123_OK
        || mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK
        || encoding != MPG123_ENC_FLOAT_32) {
        Close();
        return false;
    }
    // Keep the first frame's format for the whole file.
    mpg123_format_none(m_handle);
    mpg123_format(m_handle, rate, channels, MPG123_ENC_FLOAT_32);
    m_sampleRate = static_cast<int>(rate);
    m_channels = channels;
    return true;
}

void ClsMp3File::Close()
{
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
    m_sampleRate = 0;
    m_channels = 0;
}

bool ClsMp3File::FrameCount(uint64_t& frames)
{
    frames = 0;
    // mpg123_scan reads through the whole file, which makes the first call slow on long files but
    // gives an exact length.
    if (!m_handle || mpg123_scan(m_handle) != MPG123_OK)
        return false;
    off_t length = mpg123_length(m_handle);
    if (length < 0)
        return false;
    frames = static_cast<uint64_t>(length);
    return true;
}

bool ClsMp3File::SeekFrame(uint64_t frame)
{
    if (!m_handle)
        return false;
    // mpg123_seek returns the new offset in samples, or a negative error code.
    return mpg123_seek(m_handle, static_cast<off_t>(frame), SEEK_SET) >= 0;
}

size_t ClsMp3File::ReadSamples(float* samples, size_t count)
{
    if (!m_handle)
        return 0;
    // count is in floats, not frames: 2048 floats of stereo are 1024 frames and 8192 bytes.
    size_t wanted = count * sizeof(float);
    size_t done = 0;
    auto* out = reinterpret_cast<unsigned char*>(samples);
    while (done < wanted) {
        size_t got = 0;
        int result = mpg123_read(m_handle, out + done, wanted - done, &got);
        done += got;
        // A format change can come with some bytes already read, and reading continues after it. A
        // result of OK with no bytes ends the loop so that it cannot spin.
        if (result == MPG123_NEW_FORMAT)
            continue;
        if (result != MPG123_OK || got == 0)
            break;
    }
    // Bytes of a trailing partial float are not counted.
    return done / sizeof(float);
}
