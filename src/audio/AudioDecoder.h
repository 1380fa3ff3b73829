#pragma once
// Decoders of the compressed sound packets that the video reader takes out of WebM and
// MP4-family files: Vorbis (with its three headers in the track's codec private data),
// MPEG layer III and signed 16-bit PCM. The video source picks one by the track's codec
// kind, opens it with the track description and decodes every packet of the track;
// failures leave a last-error text and nothing is logged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ClsMp3Frames;

struct AudioTrackDescription {
    enum : int32_t { kVorbis = 0, kMp3 = 1, kPcm16 = 3 };
    int32_t codecKind = -1;
    std::vector<uint8_t> codecPrivate;
    double sampleRate = 0.0;
    int32_t channels = 0;
    bool bigEndian = false; // byte order of 16-bit PCM
};

struct AudioPacket {
    std::vector<uint8_t> bytes;
    int64_t timestamp = 0;
};

struct DecodedAudio {
    std::vector<float> samples; // interleaved
    int64_t timestamp = 0;
    double sampleRate = 0.0;
    int32_t channels = 0;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual bool Open(const AudioTrackDescription& track) = 0;
    virtual bool Decode(const AudioPacket& packet, DecodedAudio& out) = 0;
    // Forgets decoder state after a seek.
    virtual void Flush() = 0;
    virtual void Close() = 0;
    const std::string& LastError() const { return m_error; }

    // The decoder for a codec kind, or null when there is none.
    static std::unique_ptr<AudioDecoder> ForCodecKind(int32_t codecKind);

protected:
    std::string m_error;
};

class VorbisDecoder : public AudioDecoder {
public:
    VorbisDecoder();
    ~VorbisDecoder() override;
    bool Open(const AudioTrackDescription& track) override;
    bool Decode(const AudioPacket& packet, DecodedAudio& out) override;
    void Flush() override;
    void Close() override;

    // Splits the three Vorbis headers stored with Xiph lacing; false with the error
    // text of the fault.
    static bool SplitHeaders(const std::vector<uint8_t>& data, std::vector<uint8_t> packets[3], std::string& error);

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_open = false;
};

class MP3Decoder : public AudioDecoder {
public:
    MP3Decoder();
    ~MP3Decoder() override;
    bool Open(const AudioTrackDescription& track) override;
    bool Decode(const AudioPacket& packet, DecodedAudio& out) override;
    void Flush() override;
    void Close() override { Flush(); }

private:
    std::unique_ptr<ClsMp3Frames> m_frames;
};

class PCM16Decoder : public AudioDecoder {
public:
    bool Open(const AudioTrackDescription& track) override;
    bool Decode(const AudioPacket& packet, DecodedAudio& out) override;
    void Flush() override {}
    void Close() override { m_open = false; }

private:
    AudioTrackDescription m_track;
    bool m_open = false;
};
