/*
 * Decodes FLAC through libFLAC's stream decoder. FlacCallbacks connects libFLAC to the unit: the
 * read, seek, tell, length and end callbacks go to m_file, Metadata copies the STREAMINFO format,
 * and Write turns each decoded FLAC frame into interleaved floats in m_decoded. Open resets the
 * unit, creates the decoder once, initialises it on the stream, reads the metadata, checks the
 * format and seeks to frame 0. Render copies frames out of m_decoded. When m_decoded is empty, it
 * calls process_single, which calls Write to refill it.
 */
#include "audio/ClsAudioFlacUnit.h"

#include "foundation/LogFile.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// These are static functions with libFLAC's C signatures. The client pointer is the unit that Open
// passed to init_stream.
struct FlacCallbacks {
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client)
    {
        if (!client) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        ClsFile& file = static_cast<ClsAudioFlacUnit*>(client)->m_file;
        *bytes = file.Read(buffer, *bytes);
        if (file.HasError())
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        // A read of zero bytes with no error is reported as the end of the stream.
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        if (!client || !static_cast<ClsAudioFlacUnit*>(client)->m_file.Seek(static_cast<int64_t>(offset)))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        int64_t position = 0;
        if (!client || !static_cast<ClsAudioFlacUnit*>(client)->m_file.Tell(position))
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        int64_t size = 0;
        if (!client || !static_cast<ClsAudioFlacUnit*>(client)->m_file.GetSize(size))
            return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        *length = static_cast<FLAC__uint64>(size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool AtEnd(const FLAC__StreamDecoder*, void* client)
    {
        return !client || static_cast<ClsAudioFlacUnit*>(client)->m_file.AtEnd();
    }

    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* client)
    {
        auto* unit = static_cast<ClsAudioFlacUnit*>(client);
        // Aborts when a FLAC frame's channel count differs from STREAMINFO's, or when the unit is
        // already at m_endFrame.
        if (!unit || frame->header.channels != unit->m_channels || unit->m_position >= unit->m_endFrame)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // Keeps only the frames up to m_endFrame. For example, a blocksize of 4096 with 1000
        // frames left keeps 1000.
        uint64_t frames = std::min<uint64_t>(frame->header.blocksize, unit->m_endFrame - unit->m_position);
        int32_t channelCount = static_cast<int32_t>(unit->m_channels);
        if (!unit->m_decoded.Resize(frames, channelCount))
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        unit->m_decodedStart = 0;
        // The scale is 2^(1 - bits). At 16 bits it is 1/32768, so the range -32768..32767 maps to
        // -1..just under 1.
        float scale = std::ldexp(1.0f, 1 - static_cast<int>(unit->m_bitsPerSample));
        float* out = unit->m_decoded.samples;
        for (uint64_t i = 0; i < frames; ++i) {
            for (int32_t c = 0; c < channelCount; ++c)
                *out++ = static_cast<float>(channels[c][i]) * scale;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        auto* unit = static_cast<ClsAudioFlacUnit*>(client);
        // Only STREAMINFO carries the format, so every other metadata block is ignored.
        if (!unit || metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        unit->m_sampleRate = metadata->data.stream_info.sample_rate;
        unit->m_channels = metadata->data.stream_info.channels;
        unit->m_bitsPerSample = metadata->data.stream_info.bits_per_sample;
        // total_samples counts frames per channel. A value of 0 means the length is unknown, and
        // Open rejects that.
        unit->m_totalFrames = metadata->data.stream_info.total_samples;
    }

    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*)
    {
        // Errors are only logged here. The decoder's return values and state decide what happens
        // next.
        LogPrintf("Decoder error: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
    }
};

ClsAudioFlacUnit::~ClsAudioFlacUnit()
{
    Reset();
    if (m_decoder)
        FLAC__stream_decoder_delete(m_decoder);
}

bool ClsAudioFlacUnit::Open(const ClsString& path)
{
    Reset();
    // The decoder object is kept across opens. Reset only finishes it, so it can be initialised
    // again.
    if (!m_decoder)
        m_decoder = FLAC__stream_decoder_new();
    if (!m_decoder || !m_file.Open(path, false)) {
        LogPrintf("Could not open file %s.\n", path.Text());
        Reset();
        return false;
    }
    // These are cleared so that a file without STREAMINFO cannot pass the check with the previous
    // file's values.
    m_sampleRate = m_channels = m_bitsPerSample = 0;
    m_totalFrames = 0;
    FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
        m_decoder, FlacCallbacks::Read, FlacCallbacks::Seek, FlacCallbacks::Tell, FlacCallbacks::Length,
        FlacCallbacks::AtEnd, FlacCallbacks::Write, FlacCallbacks::Metadata, FlacCallbacks::Error, this);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        LogPrintf("Failed to initialize FLAC decoder for file: %s\n", path.Text());
        Reset();
        return false;
    }
    // The Metadata callback runs during this call and fills in the format fields.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder)) {
        LogPrintf("Failed to read metadata from FLAC file: %s\n", path.Text());
        Reset();
        return false;
    }
    // Accepts only mono or stereo, 4 to 32 bits per sample, a nonzero rate and a known length.
    if (m_sampleRate == 0 || m_channels < 1 || m_channels > 2 || m_bitsPerSample < 4 || m_bitsPerSample > 32
        || m_totalFrames == 0) {
        Reset();
        return false;
    }
    m_endFrame = m_totalFrames;
    if (!Seek(0)) {
        Reset();
        return false;
    }
    return true;
}

bool ClsAudioFlacUnit::Seek(int32_t frame)
{
    // A frame equal to m_totalFrames is accepted. It puts the unit at its end without touching the
    // decoder.
    if (frame < 0 || static_cast<uint64_t>(frame) > m_totalFrames || !m_decoder)
        return false;
    // Drops any frames decoded for the old position that were not yet delivered.
    m_decoded.frames = 0;
    m_decodedStart = 0;
    m_position = m_startFrame = static_cast<uint64_t>(frame);
    m_endFrame = m_totalFrames;
    if (m_position == m_totalFrames)
        return true;
    // After a failed seek, libFLAC stays in SEEK_ERROR until it is flushed, and only then can it
    // seek again.
    if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(m_decoder);
    return FLAC__stream_decoder_seek_absolute(m_decoder, static_cast<FLAC__uint64>(frame));
}

bool ClsAudioFlacUnit::Render(uint64_t, ClsAudioBuffer& block)
{
    block.Clear();
    // The block must have the file's channel count. The position argument is ignored, and decoding
    // continues from m_position.
    if (static_cast<uint32_t>(block.channels) != m_channels || m_channels == 0)
        return false;
    uint64_t frames = block.frames;
    uint64_t filled = 0;
    size_t channels = m_channels;
    while (filled < frames) {
        if (m_position >= m_endFrame)
            return true; // the rest of the block stays silent
        // After Reset, m_decoded has no samples, which counts as empty.
        uint64_t waiting = m_decoded.samples ? m_decoded.frames - m_decodedStart : 0;
        if (waiting == 0) {
            if (!FLAC__stream_decoder_process_single(m_decoder))
                break;
            waiting = m_decoded.samples ? m_decoded.frames - m_decodedStart : 0;
            // A successful call can still deliver no audio, for example at the end of the stream.
            if (waiting == 0)
                break;
        }
        // Takes the smallest of: room left in the block, frames waiting and frames left to the
        // end. For example, a block of 2205 with 2000 filled, 4096 waiting and 1000 left to the
        // end takes 205.
        uint64_t take = std::min({frames - filled, waiting, m_endFrame - m_position});
        memcpy(block.samples + filled * channels, m_decoded.samples + m_decodedStart * channels,
               take * channels * sizeof(float));
        m_decodedStart += take;
        filled += take;
        m_position += take;
    }
    // A decode that fails before the block is full ends the unit. Clear has already made the rest
    // of the block silent.
    if (filled < frames) {
        m_position = m_endFrame;
        return false;
    }
    return true;
}

void ClsAudioFlacUnit::Reset()
{
    if (m_decoder)
        FLAC__stream_decoder_finish(m_decoder);
    m_file.Close();
    m_decoded.Release();
    m_decodedStart = 0;
    // Moves the position to the end, so IsFinished stays true until the next successful Open or
    // Seek.
    m_position = m_endFrame;
}
