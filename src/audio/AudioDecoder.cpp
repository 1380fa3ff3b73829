/*
 * Turns track packets into interleaved float samples: ForCodecKind picks a decoder by codec kind,
 * Open prepares it from the track description, Decode runs for each packet and Flush after a seek.
 * The Vorbis decoder keeps its libvorbis state in State, which Open sets up and Close tears down.
 * MP3 packets go to ClsMp3Frames, and PCM bytes are converted directly. Every failure returns
 * false and leaves its text in m_error.
 */
#include "audio/AudioDecoder.h"

#include "platform/media/ClsMp3Frames.h"

#include <vorbis/codec.h>

std::unique_ptr<AudioDecoder> AudioDecoder::ForCodecKind(int32_t codecKind)
{
    // Only kinds 0, 1 and 3 have a decoder; any other kind, 2 included, gives null, which callers
    // must check.
    switch (codecKind) {
    case AudioTrackDescription::kVorbis:
        return std::make_unique<VorbisDecoder>();
    case AudioTrackDescription::kMp3:
        return std::make_unique<MP3Decoder>();
    case AudioTrackDescription::kPcm16:
        return std::make_unique<PCM16Decoder>();
    default:
        return nullptr;
    }
}

// Keeps the libvorbis types out of the header; info is ready from construction and after each
// Close, dsp and block only while open.
struct VorbisDecoder::State {
    vorbis_info info;
    vorbis_dsp_state dsp;
    vorbis_block block;
};

VorbisDecoder::VorbisDecoder() : m_state(std::make_unique<State>())
{
    vorbis_info_init(&m_state->info);
}

VorbisDecoder::~VorbisDecoder()
{
    Close();
    vorbis_info_clear(&m_state->info);
}

bool VorbisDecoder::SplitHeaders(const std::vector<uint8_t>& data, std::vector<uint8_t> packets[3], std::string& error)
{
    // The first lacing byte is the packet count minus one, so 2 means three packets. Example:
    // bytes 02 1E FF 0A followed by the data give sizes 30 and 255 + 10 = 265, and the third
    // packet is whatever follows.
    if (data.empty() || data[0] != 2) {
        error = "Invalid Vorbis header lacing";
        return false;
    }
    size_t at = 1;
    size_t sizes[2] = {0, 0};
    for (size_t& size : sizes) {
        for (;;) {
            if (at >= data.size()) {
                error = "Truncated Vorbis headers";
                return false;
            }
            uint8_t byte = data[at++];
            size += byte;
            if (byte < 255)
                break;
        }
    }
    size_t left = data.size() - at;
    // Only the first two sizes are checked against the data; the third packet takes the rest and
    // may be empty.
    if (left < sizes[0] + sizes[1]) {
        error = "Invalid Vorbis headers";
        return false;
    }
    packets[0].assign(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + sizes[0]));
    at += sizes[0];
    packets[1].assign(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + sizes[1]));
    at += sizes[1];
    packets[2].assign(data.begin() + static_cast<ptrdiff_t>(at), data.end());
    return true;
}

bool VorbisDecoder::Open(const AudioTrackDescription& track)
{
    Close();
    m_error.clear();
    std::vector<uint8_t> headers[3];
    if (!SplitHeaders(track.codecPrivate, headers, m_error))
        return false;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    bool accepted = true;
    for (int i = 0; i < 3 && accepted; ++i) {
        ogg_packet packet {};
        packet.packet = headers[i].data();
        packet.bytes = static_cast<long>(headers[i].size());
        packet.b_o_s = i == 0;
        packet.packetno = i;
        packet.granulepos = 0;
        accepted = vorbis_synthesis_headerin(&m_state->info, &comment, &packet) == 0;
    }
    vorbis_comment_clear(&comment);
    if (!accepted || vorbis_synthesis_init(&m_state->dsp, &m_state->info) != 0) {
        m_error = "Cannot initialise Vorbis";
        return false;
    }
    if (vorbis_block_init(&m_state->dsp, &m_state->block) != 0) {
        // The dsp state was initialised just above, so it is cleared here; m_open stays false, so
        // Close would not clear it.
        vorbis_dsp_clear(&m_state->dsp);
        m_error = "Cannot initialise Vorbis block";
        return false;
    }
    m_open = true;
    return true;
}

bool VorbisDecoder::Decode(const AudioPacket& packet, DecodedAudio& out)
{
    out.samples.clear();
    out.timestamp = packet.timestamp;
    // The format fields are filled before the open check, so they hold the current info even when
    // false is returned.
    out.sampleRate = static_cast<double>(m_state->info.rate);
    out.channels = m_state->info.channels;
    if (!m_open) {
        m_error = "Invalid Vorbis audio packet";
        return false;
    }
    ogg_packet op {};
    op.packet = const_cast<unsigned char*>(packet.bytes.data());
    op.bytes = static_cast<long>(packet.bytes.size());
    op.granulepos = -1;
    if (vorbis_synthesis(&m_state->block, &op) != 0 || vorbis_synthesis_blockin(&m_state->dsp, &m_state->block) != 0) {
        m_error = "Invalid Vorbis audio packet";
        return false;
    }
    float** pcm = nullptr;
    int frames = vorbis_synthesis_pcmout(&m_state->dsp, &pcm);
    // A packet can yield no frames yet; that counts as success with empty samples.
    if (frames <= 0)
        return true;
    int channels = m_state->info.channels;
    out.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    float* cursor = out.samples.data();
    // libvorbis hands out one array per channel; this loop interleaves them frame by frame.
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            *cursor++ = pcm[c][i];
    }
    // Tells libvorbis the frames were taken, so the next pcmout does not return them again.
    vorbis_synthesis_read(&m_state->dsp, frames);
    return true;
}

void VorbisDecoder::Flush()
{
    // Resets the synthesis state but keeps the headers, so decoding after a seek starts fresh.
    if (m_open)
        vorbis_synthesis_restart(&m_state->dsp);
}

void VorbisDecoder::Close()
{
    if (m_open) {
        vorbis_block_clear(&m_state->block);
        vorbis_dsp_clear(&m_state->dsp);
        m_open = false;
    }
    vorbis_info_clear(&m_state->info);
    vorbis_info_init(&m_state->info);
}

MP3Decoder::MP3Decoder() : m_frames(std::make_unique<ClsMp3Frames>()) {}
MP3Decoder::~MP3Decoder() = default;

bool MP3Decoder::Open(const AudioTrackDescription&)
{
    Flush();
    m_error.clear();
    return true;
}

void MP3Decoder::Flush()
{
    m_frames->Reset();
}

bool MP3Decoder::Decode(const AudioPacket& packet, DecodedAudio& out)
{
    out.samples.clear();
    out.timestamp = packet.timestamp;
    if (!m_frames->Decode(packet.bytes.data(), packet.bytes.size(), out.samples, out.sampleRate, out.channels)) {
        m_error = "Invalid MP3 audio packet";
        return false;
    }
    return true;
}

bool PCM16Decoder::Open(const AudioTrackDescription& track)
{
    Close();
    m_error.clear();
    if (track.codecKind != AudioTrackDescription::kPcm16 || !(track.sampleRate > 0.0) || track.channels < 1
        || track.channels > 2) {
        m_error = "PCM requires signed 16-bit mono/stereo with a valid sample rate";
        return false;
    }
    m_track = track;
    m_open = true;
    return true;
}

bool PCM16Decoder::Decode(const AudioPacket& packet, DecodedAudio& out)
{
    out.samples.clear();
    size_t size = packet.bytes.size();
    // Each packet must hold whole frames: a stereo packet of 10 bytes (10 % 4 = 2) is refused,
    // while one of 8 bytes gives 2 frames.
    if (!m_open || size == 0 || size % (static_cast<size_t>(m_track.channels) * 2) != 0) {
        m_error = "Invalid PCM packet size or decoder state";
        return false;
    }
    out.timestamp = packet.timestamp;
    out.channels = m_track.channels;
    out.sampleRate = m_track.sampleRate;
    out.samples.resize(size / 2);
    const uint8_t* bytes = packet.bytes.data();
    for (size_t i = 0; i < size / 2; ++i) {
        uint8_t high = m_track.bigEndian ? bytes[2 * i] : bytes[2 * i + 1];
        uint8_t low = m_track.bigEndian ? bytes[2 * i + 1] : bytes[2 * i];
        // Little-endian example: bytes 00 80 make 0x8000, read as -32768, giving -1.0; bytes FF 7F
        // give 32767, just under 1.0.
        int16_t value = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
        out.samples[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
    return true;
}
