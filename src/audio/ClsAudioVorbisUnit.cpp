/*
 * Decodes Ogg Vorbis through libvorbisfile, using callbacks that read the unit's ClsFile and
 * descramble each chunk when asked. Open checks the first 4096 bytes for an Ogg page, rewinds,
 * opens the decoder and accepts only mono or stereo. Render places decoded frames on the puller's
 * timeline from the start position on, seeking forward when the timeline has run ahead. Reset
 * closes the decoder and the file, and is used on every failure and at the end of the stream.
 */
#include "audio/ClsAudioVorbisUnit.h"

#include "foundation/LogFile.h"
#include "foundation/MediaScramble.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <cstring>

namespace {

constexpr size_t kChunkBytes = 4096;

size_t ReadCallback(void* destination, size_t size, size_t count, void* unit)
{
    if (!unit || size == 0)
        return 0;
    // Converts the byte count back to items for the fread-style contract; a partial item at the
    // end is dropped from the count.
    return static_cast<ClsAudioVorbisUnit*>(unit)->ReadChunk(destination, size * count) / size;
}

} // namespace

// The file callbacks need the unit's file; they live in the unit's translation unit.
struct VorbisFileAccess {
    static int Seek(void* unit, ogg_int64_t offset, int whence);
    static long Tell(void* unit);
};

ClsAudioVorbisUnit::ClsAudioVorbisUnit() = default;

ClsAudioVorbisUnit::~ClsAudioVorbisUnit()
{
    Reset();
}

size_t ClsAudioVorbisUnit::ReadChunk(void* destination, size_t count)
{
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (done < count) {
        // Reads in parts of at most 4096 bytes, so each part is descrambled right after it is
        // read. A short read stops the loop.
        size_t part = count - done < kChunkBytes ? count - done : kChunkBytes;
        size_t got = m_file.Read(out + done, part);
        if (m_descramble)
            ScrambleMediaBytes(out + done, got);
        done += got;
        if (got < part)
            break;
    }
    return done;
}

bool ClsAudioVorbisUnit::FirstPageIsOgg()
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, kChunkBytes);
    size_t got = ReadChunk(buffer, kChunkBytes);
    ogg_sync_wrote(&sync, static_cast<long>(got));
    ogg_page page;
    bool found = ogg_sync_pageout(&sync, &page) == 1;
    ogg_sync_clear(&sync);
    // The file must be back at byte 0 so that the decoder reads from the start; a failed seek
    // counts as not Ogg.
    return found && m_file.Seek(0);
}

int VorbisFileAccess::Seek(void* unit, ogg_int64_t offset, int whence)
{
    auto* self = static_cast<ClsAudioVorbisUnit*>(unit);
    int64_t base = 0;
    // For SEEK_SET, base stays 0 and the offset is absolute; SEEK_CUR adds the current position
    // and SEEK_END adds the file size.
    if (whence == SEEK_CUR && !self->m_file.Tell(base))
        return -1;
    if (whence == SEEK_END && !self->m_file.GetSize(base))
        return -1;
    return self->m_file.Seek(base + offset) ? 0 : -1;
}

long VorbisFileAccess::Tell(void* unit)
{
    int64_t position = 0;
    if (!static_cast<ClsAudioVorbisUnit*>(unit)->m_file.Tell(position))
        return -1;
    return static_cast<long>(position);
}

bool ClsAudioVorbisUnit::Open(const ClsString& path, uint64_t startPosition, bool descramble)
{
    Reset();
    m_descramble = descramble;
    if (!m_file.Open(path, false)) {
        LogPrintf("Failed to open file: %s\n", path.Text());
        return false;
    }
    m_startPosition = m_decodedPosition = startPosition;
    if (!FirstPageIsOgg()) {
        LogPrintf("Input does not appear to be an Ogg bitstream.\n");
        Reset();
        return false;
    }
    m_decoder = std::make_unique<OggVorbis_File>();
    // There is no close callback, because Reset closes m_file itself.
    ov_callbacks callbacks {ReadCallback, VorbisFileAccess::Seek, nullptr, VorbisFileAccess::Tell};
    int result = ov_open_callbacks(this, m_decoder.get(), nullptr, 0, callbacks);
    if (result != 0) {
        switch (result) {
        case OV_EREAD:
            LogPrintf("Error reading first page of Ogg bitstream data.\n");
            break;
        case OV_ENOTVORBIS:
        case OV_EVERSION:
            LogPrintf("This Ogg bitstream does not contain Vorbis audio data.\n");
            break;
        case OV_EFAULT:
            LogPrintf("Error: Corrupt header during playback initialization.\n");
            break;
        default:
            LogPrintf("Corrupt secondary header. Exiting.\n");
            break;
        }
        m_decoder.reset();
        Reset();
        return false;
    }
    m_decoderOpen = true;
    vorbis_info* info = ov_info(m_decoder.get(), -1);
    // Only mono or stereo streams with a positive rate are accepted; anything else is closed
    // again.
    if (!info || info->channels < 1 || info->channels > 2 || info->rate < 1) {
        Reset();
        return false;
    }
    m_sampleRate = static_cast<int>(info->rate);
    m_channels = info->channels;
    m_state.store(kDecoding);
    return true;
}

bool ClsAudioVorbisUnit::SeekFrame(uint64_t frame)
{
    if (m_state.load() != kDecoding || ov_pcm_seek(m_decoder.get(), static_cast<ogg_int64_t>(frame)) != 0)
        return false;
    m_decodedPosition = m_startPosition + frame;
    return true;
}

double ClsAudioVorbisUnit::DurationSeconds()
{
    if (m_state.load() == kClosed || m_sampleRate <= 0)
        return 0.0;
    ogg_int64_t total = ov_pcm_total(m_decoder.get(), -1);
    return total > 0 ? static_cast<double>(total) / m_sampleRate : 0.0;
}

bool ClsAudioVorbisUnit::Render(uint64_t position, ClsAudioBuffer& block)
{
    block.Clear();
    if (m_state.load() == kClosed || block.channels != m_channels)
        return false;
    uint64_t frames = block.frames;
    uint64_t filled = 0;
    // For example, with start 1000, position 900 and a 200-frame block, filled becomes 100: the
    // first 100 frames stay silent and decoding writes from frame 100 on. A start at or beyond
    // position + frames leaves the whole block silent but still returns true.
    if (m_startPosition >= position) {
        if (m_startPosition >= position + frames)
            return true;
        filled = m_startPosition - position;
    }
    uint64_t wanted = position + filled;
    // Only a forward gap seeks; when the timeline is behind the decoder, decoding simply continues
    // from where it stands.
    if (m_decodedPosition < wanted) {
        uint64_t skip = wanted - m_decodedPosition;
        LogPrintf("Skipping:%zu,", static_cast<size_t>(skip));
        // Seek rather than decode and drop: the skip may be minutes of audio on the
        // output thread.
        if (!SeekFrame(wanted - m_startPosition)) {
            // A failed seek closes the unit; the cleared block is still reported as audio.
            Reset();
            return true;
        }
    }
    int channels = m_channels;
    while (filled < frames) {
        float** pcm = nullptr;
        int section = 0;
        long got = ov_read_float(m_decoder.get(), &pcm, static_cast<int>(frames - filled), &section);
        // A hole is logged and the read is tried again.
        if (got == OV_HOLE) {
            LogPrintf("Corrupt or missing data in bitstream continuing...\n");
            continue;
        }
        vorbis_info* info = got > 0 ? ov_info(m_decoder.get(), section) : nullptr;
        // End of stream, a read error or a section with another channel count ends decoding and
        // closes the unit; frames already filled stay in the block.
        if (got <= 0 || !info || info->channels != channels) {
            m_state.store(kEnded);
            Reset();
            break;
        }
        // Interleaves the planar channels into the block after the frames already filled.
        float* out = block.samples + filled * channels;
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < channels; ++c)
                *out++ = pcm[c][i];
        }
        filled += static_cast<uint64_t>(got);
        m_decodedPosition += static_cast<uint64_t>(got);
    }
    return true;
}

void ClsAudioVorbisUnit::Reset()
{
    if (m_decoder && m_decoderOpen)
        ov_clear(m_decoder.get());
    m_decoderOpen = false;
    m_decoder.reset();
    m_file.Close();
    m_sampleRate = 0;
    m_channels = 0;
    m_state.store(kClosed);
}
