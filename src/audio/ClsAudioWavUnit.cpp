/*
 * Parses RIFF WAVE headers and streams the sample data as float blocks. Open validates the header
 * through ParseHeader, derives the frame count and leaves the file at the start of the data. Seek
 * moves the start frame. Render maps the pull position to file bytes, seeks only when it is not
 * where the last read ended, and converts one block with ConvertSamples. Reset closes the file and
 * marks the unit finished.
 */
#include "audio/ClsAudioWavUnit.h"

#include "foundation/LogFile.h"

#include <cmath>
#include <cstring>

namespace {

uint16_t Read16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Read32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
        | (static_cast<uint32_t>(b[3]) << 24);
}

// Bytes 1 to 15 of KSDATAFORMAT_SUBTYPE_PCM (and of the float sub-format); byte 0 is
// the format tag.
constexpr uint8_t kSubFormatTail[15] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxSampleRate = 384000;

// The same conversion as WavSampleToFloat over a whole block, one loop per width.
void ConvertSamples(const uint8_t* in, size_t count, int width, bool isFloat, float* out)
{
    // Float data goes to the default case whatever its width; ParseHeader admits only 32-bit
    // float.
    switch (isFloat ? 0 : width) {
    case 1:
        for (size_t i = 0; i < count; ++i)
            out[i] = (static_cast<float>(in[i]) - 128.0f) * (1.0f / 128.0f);
        break;
    case 2:
        for (size_t i = 0; i < count; ++i) {
            int16_t value;
            memcpy(&value, in + 2 * i, 2);
            out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
        break;
    case 3:
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* b = in + 3 * i;
            // Puts the three bytes at the top of a 32-bit word and shifts right by 8 to
            // sign-extend; for example, bytes 00 00 80 give -8388608, which is -1.0.
            int32_t value = static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 8) | (static_cast<uint32_t>(b[1]) << 16)
                                                 | (static_cast<uint32_t>(b[2]) << 24))
                >> 8;
            out[i] = static_cast<float>(value) * (1.0f / 8388608.0f);
        }
        break;
    case 4:
        for (size_t i = 0; i < count; ++i) {
            int32_t value;
            memcpy(&value, in + 4 * i, 4);
            out[i] = static_cast<float>(value) * (1.0f / 2147483648.0f);
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i) {
            float value;
            memcpy(&value, in + 4 * i, 4);
            out[i] = std::isfinite(value) ? value : 0.0f;
        }
        break;
    }
}

} // namespace

float WavSampleToFloat(const uint8_t* bytes, int byteCount, bool isFloat)
{
    uint32_t value = 0;
    for (int i = 0; i < byteCount; ++i)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    if (isFloat && byteCount == 4) {
        float sample;
        memcpy(&sample, &value, sizeof sample);
        return std::isfinite(sample) ? sample : 0.0f;
    }
    if (byteCount == 1)
        return (static_cast<float>(value) - 128.0f) * (1.0f / 128.0f);
    int bits = byteCount * 8;
    // Shifts the sample to the top and back to sign-extend, then scales by 2^-(bits-1); for
    // example, 16-bit 0x8000 gives -32768 * 2^-15 = -1.0.
    int32_t signedValue = static_cast<int32_t>(value << (32 - bits)) >> (32 - bits);
    return static_cast<float>(signedValue) * std::ldexp(1.0f, -(bits - 1));
}

bool ClsAudioWavUnit::Open(const ClsString& path)
{
    Reset();
    if (!m_file.Open(path, false) || !ParseHeader()) {
        LogPrintf("Invalid, truncated or unsupported WAV file\n");
        Reset();
        return false;
    }
    // The division is exact because ParseHeader requires the data size to be a multiple of the
    // block align; for example, 1000 bytes with a block align of 4 give 250 frames.
    m_totalFrames = static_cast<int32_t>(m_dataSize / static_cast<uint32_t>(m_blockAlign));
    if (!m_file.Seek(m_dataOffset)) {
        Reset();
        return false;
    }
    m_startFrame = 0;
    m_framesToPlay = m_totalFrames;
    m_position = 0;
    return true;
}

bool ClsAudioWavUnit::ParseHeader()
{
    int64_t fileSize = 0;
    uint8_t header[12];
    if (!m_file.GetSize(fileSize) || m_file.Read(header, 12) != 12)
        return false;
    uint32_t riffSize = Read32(header + 4);
    // The RIFF size must exceed 3 to hold "WAVE", and the file must be at least as long as the
    // RIFF chunk plus its 8-byte header.
    if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0 || riffSize <= 3
        || fileSize < static_cast<int64_t>(riffSize) + 8)
        return false;
    int64_t end = static_cast<int64_t>(riffSize) + 8;
    bool haveFormat = false;
    bool haveData = false;
    for (int64_t at = 12; at < end;) {
        uint8_t chunk[8];
        if (end - at < 8 || !m_file.Seek(at) || m_file.Read(chunk, 8) != 8)
            return false;
        uint32_t size = Read32(chunk + 4);
        // Chunks are padded to an even length: a 7-byte chunk spans 8, so the next chunk starts at
        // at + 16.
        int64_t span = static_cast<int64_t>(size) + (size & 1);
        if (at + 8 + span > end)
            return false;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[40];
            // A second fmt chunk, or one shorter than the 16 bytes of basic fields, rejects the
            // file.
            if (haveFormat || size < 16 || m_file.Read(format, 16) != 16)
                return false;
            haveFormat = true;
            m_formatTag = Read16(format);
            m_channels = static_cast<int16_t>(Read16(format + 2));
            m_sampleRate = Read32(format + 4);
            m_bytesPerSecond = Read32(format + 8);
            m_blockAlign = static_cast<int16_t>(Read16(format + 12));
            m_bitsPerSample = static_cast<int16_t>(Read16(format + 14));
            if (m_formatTag == kFormatExtensible) {
                if (size < 40 || m_file.Read(format + 16, 24) != 24)
                    return false;
                uint16_t extensionSize = Read16(format + 16);
                uint16_t validBits = Read16(format + 18);
                const uint8_t* subFormat = format + 24;
                // The extension must hold at least 22 bytes within the chunk and declare valid
                // bits equal to the container bits. Its sub-format tail must match, and its first
                // byte must be 1 or 3; that byte then replaces the format tag.
                if (extensionSize < 22 || extensionSize > size - 18
                    || validBits != static_cast<uint16_t>(m_bitsPerSample)
                    || memcmp(subFormat + 1, kSubFormatTail, sizeof kSubFormatTail) != 0
                    || (subFormat[0] != 1 && subFormat[0] != 3))
                    return false;
                m_formatTag = subFormat[0];
            }
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (haveData || at + 8 > 0x7FFFFFFF || size >= 0x80000000u)
                return false;
            haveData = true;
            m_dataOffset = static_cast<uint32_t>(at + 8);
            m_dataSize = size;
        }
        // Moves on from the chunk header whatever the reads did, so unknown chunks are skipped.
        at += 8 + span;
    }
    if (!haveFormat || !haveData || m_channels < 1 || m_channels > 2 || m_sampleRate < 1
        || m_sampleRate > kMaxSampleRate)
        return false;
    bool integerOk = m_formatTag == 1
        && (m_bitsPerSample == 8 || m_bitsPerSample == 16 || m_bitsPerSample == 24 || m_bitsPerSample == 32);
    bool floatOk = m_formatTag == 3 && m_bitsPerSample == 32;
    // The block align must equal exactly one frame; for example, 24-bit stereo needs 6 bytes.
    if ((!integerOk && !floatOk) || m_blockAlign != m_bitsPerSample * m_channels / 8)
        return false;
    return m_dataSize % static_cast<uint32_t>(m_blockAlign) == 0;
}

bool ClsAudioWavUnit::Seek(int32_t frame)
{
    if (m_blockAlign <= 0 || frame < 0 || frame > m_totalFrames)
        return false;
    if (!m_file.Seek(static_cast<int64_t>(m_dataOffset) + static_cast<int64_t>(frame) * m_blockAlign))
        return false;
    m_startFrame = frame;
    m_framesToPlay = m_totalFrames - frame;
    m_position = 0;
    return true;
}

bool ClsAudioWavUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    block.Clear();
    if (m_blockAlign <= 0 || block.channels != m_channels)
        return false;
    uint64_t framesToPlay = static_cast<uint64_t>(m_framesToPlay);
    // Past the end, the block stays silent but counts as audio, and the position is recorded so
    // that IsFinished turns true.
    if (position >= framesToPlay) {
        m_position = position;
        return true;
    }
    // Clamps to the frames left; for example, with 100 frames left, a 2205-frame block reads 100
    // frames and leaves the rest at 0.0.
    uint64_t frames = block.frames < framesToPlay - position ? block.frames : framesToPlay - position;
    size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(m_blockAlign);
    if (m_scratch.size() < bytes)
        m_scratch.resize(bytes);
    // Back-to-back pulls continue from the last read without a seek; any other position seeks to
    // the data offset plus (position + start frame) times the block align.
    if (position != m_position) {
        int64_t offset = (static_cast<int64_t>(position) + m_startFrame) * m_blockAlign + m_dataOffset;
        if (!m_file.Seek(offset))
            return false;
    }
    if (m_file.Read(m_scratch.data(), bytes) != bytes) {
        Reset();
        return false;
    }
    ConvertSamples(m_scratch.data(), static_cast<size_t>(frames) * static_cast<size_t>(m_channels),
                   m_bitsPerSample / 8, m_formatTag == 3, block.samples);
    m_position = position + frames;
    return true;
}

void ClsAudioWavUnit::Reset()
{
    // Setting the position to the frames to play makes IsFinished return true.
    m_position = static_cast<uint64_t>(m_framesToPlay);
    m_file.Close();
}
