/*
 * Checks the audio decoders against hand-made bytes and against media encoded while the tests run.
 * AudioDecoder::ForCodecKind picks a decoder by a numeric kind. Each decoder is opened with an
 * AudioTrackDescription and fed AudioPacket values through Decode. Decode fills a DecodedAudio
 * with interleaved float samples, the packet's timestamp, the rate and the channel count, or fails
 * with a message in LastError. Vorbis headers arrive in codecPrivate as three Xiph-laced packets.
 * The Vorbis and MP3 cases compare output with reference decodes of a chirp that TestMedia builds
 * with sox, oggenc, oggdec and lame.
 */
#include "AudioTestSupport.h"

#include "audio/AudioDecoder.h"
#include "platform/media/ClsMp3Frames.h"

#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <cstring>

TEST(AudioDecoderTest, ChoosesTheDecoderByCodecKind)
{
    // Kinds 0, 1 and 3 map to Vorbis, MP3 and 16-bit PCM; kind 2 and a negative kind give no
    // decoder at all.
    EXPECT_NE(dynamic_cast<VorbisDecoder*>(AudioDecoder::ForCodecKind(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<MP3Decoder*>(AudioDecoder::ForCodecKind(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<PCM16Decoder*>(AudioDecoder::ForCodecKind(3).get()), nullptr);
    EXPECT_EQ(AudioDecoder::ForCodecKind(2), nullptr);
    EXPECT_EQ(AudioDecoder::ForCodecKind(-1), nullptr);
}

namespace {

// Appends fill bytes of 0xAB after the listed values, so Bytes({2, 1, 2}, 3) is six bytes: 2, 1, 2
// and three filler bytes that stand in as packet contents.
std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t fill = 0)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    out.resize(out.size() + fill, 0xAB);
    return out;
}

} // namespace

TEST(VorbisDecoderTest, XiphLacingOfTheThreeHeaders)
{
    // Each case is codec-private data: the byte 2, the lacing of the first two packet sizes, then
    // the packet bytes, with the third packet taking whatever remains. In the first case 30 is one
    // lacing byte and 265 is 255 then 10, and 302 - 30 - 265 leaves 7 for the third packet. A
    // lacing byte of 255 must be followed by another, so 510 is laced as 255, 255, 0.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        const char* error; // null: splits into the sizes below
        size_t sizes[3];
    } cases[] = {
        {"30, 265 and 7 bytes", Bytes({2, 30, 255, 10}, 30 + 265 + 7), nullptr, {30, 265, 7}},
        {"empty third packet", Bytes({2, 1, 2}, 3), nullptr, {1, 2, 0}},
        {"510-byte first packet", Bytes({2, 255, 255, 0, 4}, 510 + 4 + 9), nullptr, {510, 4, 9}},
        {"starts with 1", Bytes({1, 30, 30}, 100), "Invalid Vorbis header lacing", {}},
        {"empty", {}, "Invalid Vorbis header lacing", {}},
        {"lacing runs out", Bytes({2, 255, 255}), "Truncated Vorbis headers", {}},
        {"second size missing", Bytes({2, 30}), "Truncated Vorbis headers", {}},
        {"packets longer than the data", Bytes({2, 10, 10}, 19), "Invalid Vorbis headers", {}},
    };
    // Each failing case must also make Open fail with the very message SplitHeaders gave, so Open
    // reports the splitting error unchanged.
    for (const auto& test : cases) {
        std::vector<uint8_t> packets[3];
        std::string error;
        bool split = VorbisDecoder::SplitHeaders(test.data, packets, error);
        EXPECT_EQ(split, test.error == nullptr) << test.name;
        if (!test.error) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(packets[i].size(), test.sizes[i]) << test.name << " packet " << i;
            continue;
        }
        EXPECT_EQ(error, test.error) << test.name;
        VorbisDecoder decoder;
        AudioTrackDescription track;
        track.codecKind = AudioTrackDescription::kVorbis;
        track.codecPrivate = test.data;
        EXPECT_FALSE(decoder.Open(track)) << test.name;
        EXPECT_EQ(decoder.LastError(), test.error) << test.name;
    }
}

TEST(PCM16DecoderTest, OpensOnlySigned16BitMonoOrStereo)
{
    // Kind 3 is the PCM kind, and Open accepts only 1 or 2 channels with a positive rate. So 0 or
    // 3 channels, a rate of 0 or -1, and kind 0 all fail with one shared message.
    const struct {
        int32_t kind;
        double rate;
        int32_t channels;
        bool opens;
    } cases[] = {
        {3, 44100, 2, true}, {3, 8000, 1, true}, {0, 44100, 2, false},
        {3, 0, 2, false},    {3, -1, 1, false},  {3, 44100, 3, false}, {3, 44100, 0, false},
    };
    for (const auto& test : cases) {
        PCM16Decoder decoder;
        AudioTrackDescription track;
        track.codecKind = test.kind;
        track.sampleRate = test.rate;
        track.channels = test.channels;
        EXPECT_EQ(decoder.Open(track), test.opens) << test.kind << " " << test.rate << " " << test.channels;
        // A successful Open leaves LastError empty.
        EXPECT_EQ(decoder.LastError().empty(), test.opens);
        if (!test.opens)
            EXPECT_EQ(decoder.LastError(), "PCM requires signed 16-bit mono/stereo with a valid sample rate");
    }
}

TEST(PCM16DecoderTest, PacketsDecodeInEitherByteOrder)
{
    // Samples are signed 16-bit values divided by 32768, interleaved per frame. Big-endian 0x80
    // 0x00 is -32768, giving -1.0; little-endian 0xFF 0x7F is 32767; big-endian 0x40 0x00 is
    // 16384, giving 0.5. A packet must hold whole frames, so 6 stereo bytes (1.5 frames), 3 mono
    // bytes and an empty packet are all rejected.
    const struct {
        const char* name;
        int32_t channels;
        bool bigEndian;
        std::vector<uint8_t> bytes;
        bool decodes;
        std::vector<float> samples;
    } cases[] = {
        {"big-endian -1", 1, true, {0x80, 0x00}, true, {-1.0f}},
        {"little-endian max", 1, false, {0xFF, 0x7F}, true, {32767.0f / 32768}},
        {"little-endian stereo", 2, false, {0x00, 0x40, 0xFF, 0xFF}, true, {0.5f, -1.0f / 32768}},
        {"big-endian stereo", 2, true, {0x40, 0x00, 0x00, 0x01}, true, {0.5f, 1.0f / 32768}},
        {"stereo packet of 6 bytes", 2, false, {1, 2, 3, 4, 5, 6}, false, {}},
        {"odd mono packet", 1, false, {1, 2, 3}, false, {}},
        {"empty packet", 1, false, {}, false, {}},
    };
    for (const auto& test : cases) {
        PCM16Decoder decoder;
        AudioTrackDescription track;
        track.codecKind = AudioTrackDescription::kPcm16;
        track.sampleRate = 48000;
        track.channels = test.channels;
        track.bigEndian = test.bigEndian;
        ASSERT_TRUE(decoder.Open(track));
        AudioPacket packet {test.bytes, 1234};
        DecodedAudio out;
        // A stale sample is planted so the test shows that Decode replaces the samples on success
        // and leaves them empty on failure.
        out.samples = {9.0f};
        EXPECT_EQ(decoder.Decode(packet, out), test.decodes) << test.name;
        EXPECT_EQ(out.samples, test.samples) << test.name;
        if (test.decodes) {
            EXPECT_EQ(out.timestamp, 1234);
            EXPECT_EQ(out.sampleRate, 48000.0);
            EXPECT_EQ(out.channels, test.channels);
        } else {
            EXPECT_EQ(decoder.LastError(), "Invalid PCM packet size or decoder state") << test.name;
        }
    }
    // A decoder that was never opened rejects even a well-formed packet, with the same message as
    // a bad size.
    PCM16Decoder closed;
    DecodedAudio out;
    EXPECT_FALSE(closed.Decode(AudioPacket {{0, 0}, 0}, out));
    EXPECT_EQ(closed.LastError(), "Invalid PCM packet size or decoder state");
}

namespace {

// The packets of the first logical stream of an Ogg file.
std::vector<std::vector<uint8_t>> OggPackets(const std::string& path)
{
    // The whole file goes into the sync buffer at once, so pageout can return every page without
    // further reads.
    std::vector<uint8_t> file = ReadBytes(path);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool started = false;
    std::vector<std::vector<uint8_t>> packets;
    ogg_page page;
    // The stream is bound to the serial number of the first page, and libogg's pagein rejects
    // pages of other serial numbers. Only the first logical stream's packets are therefore
    // collected.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    // The stream is cleared only if a page was found, since an empty or non-Ogg file never
    // initialised it.
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

// Packs the first three packets into Vorbis codec-private form: the byte 2, the lacing of the
// first two sizes, then all three packets back to back. A size of 600 becomes 255, 255, 90, and
// exactly 255 becomes 255, 0; the third packet's size is implied by what remains.
std::vector<uint8_t> XiphLaced(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint8_t> out {2};
    for (int i = 0; i < 2; ++i) {
        size_t size = packets[i].size();
        for (; size >= 255; size -= 255)
            out.push_back(255);
        out.push_back(static_cast<uint8_t>(size));
    }
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), packets[i].begin(), packets[i].end());
    return out;
}

} // namespace

TEST(VorbisDecoderTest, DecodesTheTrackPacketByPacket)
{
    TestMedia& media = TestMedia::Get();
    // The chirp is converted to 16-bit WAV by sox and then encoded by oggenc at quality 6; both
    // files are cached by name in the shared test folder.
    std::string wav16 = media.SoxConverted("chirp16.wav", "-b 16");
    std::string ogg = media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + wav16);
    std::vector<std::vector<uint8_t>> packets = OggPackets(ogg);
    ASSERT_GT(packets.size(), 10u);
    AudioTrackDescription track;
    track.codecKind = AudioTrackDescription::kVorbis;
    // Packets 0 to 2 are the three header packets, which go only into codecPrivate; audio starts
    // at packet 3.
    track.codecPrivate = XiphLaced(packets);
    VorbisDecoder decoder;
    ASSERT_TRUE(decoder.Open(track)) << decoder.LastError();
    EXPECT_TRUE(decoder.LastError().empty());

    std::vector<float> all;
    DecodedAudio out;
    // Each audio packet's timestamp is its index, and Decode must copy it to the output unchanged.
    for (size_t i = 3; i < packets.size(); ++i) {
        ASSERT_TRUE(decoder.Decode(AudioPacket {packets[i], static_cast<int64_t>(i)}, out)) << i;
        if (i == 3)
            EXPECT_TRUE(out.samples.empty()); // the first audio packet only primes the decoder
        EXPECT_EQ(out.timestamp, static_cast<int64_t>(i));
        EXPECT_EQ(out.sampleRate, 44100.0);
        EXPECT_EQ(out.channels, 2);
        all.insert(all.end(), out.samples.begin(), out.samples.end());
    }
    // oggdec decodes the same file as a reference, and a correlation above 0.999 over the
    // overlapping length shows the samples match in order.
    std::string refWav = ogg + ".packets.wav";
    ASSERT_TRUE(RunCommand("oggdec -Q -o " + refWav + " " + ogg));
    EXPECT_GT(Correlation(all, media.SoxDecode(refWav)), 0.999);

    // A header packet where audio is due, and a decoder after Close.
    EXPECT_FALSE(decoder.Decode(AudioPacket {packets[0], 0}, out));
    EXPECT_EQ(decoder.LastError(), "Invalid Vorbis audio packet");
    // After the rejected packet, Flush lets decoding resume from a later audio packet.
    decoder.Flush();
    EXPECT_TRUE(decoder.Decode(AudioPacket {packets[10], 0}, out));
    // After Close, every Decode fails until Open is called again.
    decoder.Close();
    EXPECT_FALSE(decoder.Decode(AudioPacket {packets[11], 0}, out));

    // Headers that lace correctly but are not Vorbis.
    std::vector<std::vector<uint8_t>> bogus = {{1, 2, 3}, {4, 5}, {6}};
    // These three packets lace correctly, so splitting passes and the failure comes from Vorbis
    // setup itself.
    track.codecPrivate = XiphLaced(bogus);
    EXPECT_FALSE(decoder.Open(track));
    EXPECT_EQ(decoder.LastError(), "Cannot initialise Vorbis");
}

TEST(MP3DecoderTest, APacketOfTwoFramesYieldsBothInOrder)
{
    TestMedia& media = TestMedia::Get();
    std::string mp3 = media.Encoded("chirp.mp3", "lame --quiet -b 192 " + media.SoxConverted("chirp16.wav", "-b 16") + " {out}");
    std::vector<uint8_t> file = ReadBytes(mp3);
    std::vector<std::vector<uint8_t>> frames;
    // Walks the file byte by byte looking for frames. Where FrameLength gives 0, or a length that
    // runs past the end, one byte is skipped; otherwise the whole frame is taken and the walk
    // jumps past it.
    for (size_t at = 0; at < file.size();) {
        size_t length = ClsMp3Frames::FrameLength(file.data() + at, file.size() - at);
        if (length == 0 || length > file.size() - at) {
            ++at;
            continue;
        }
        frames.emplace_back(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    }
    ASSERT_GT(frames.size(), 300u);

    MP3Decoder separate;
    AudioTrackDescription track;
    track.codecKind = AudioTrackDescription::kMp3;
    ASSERT_TRUE(separate.Open(track));
    std::vector<float> one;
    DecodedAudio out;
    for (int i = 1; i <= 4; ++i) { // frame 0 is the encoder's information frame
        ASSERT_TRUE(separate.Decode(AudioPacket {frames[i], i}, out));
        // Each frame gives 1152 stereo frames, so 2304 interleaved samples.
        EXPECT_EQ(out.samples.size(), 1152u * 2);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.sampleRate, 44100.0);
        one.insert(one.end(), out.samples.begin(), out.samples.end());
    }

    MP3Decoder joined;
    ASSERT_TRUE(joined.Open(track));
    std::vector<float> two;
    // Packets made of frames 1+2 and 3+4 must decode to both frames' samples in order. The result
    // must equal the separate decode of frames 1 to 4.
    for (int i = 1; i <= 3; i += 2) {
        std::vector<uint8_t> packet = frames[i];
        packet.insert(packet.end(), frames[i + 1].begin(), frames[i + 1].end());
        ASSERT_TRUE(joined.Decode(AudioPacket {packet, 7}, out));
        EXPECT_EQ(out.samples.size(), 2u * 1152 * 2);
        EXPECT_EQ(out.timestamp, 7);
        two.insert(two.end(), out.samples.begin(), out.samples.end());
    }
    EXPECT_EQ(one, two);

    // A packet of repeated 0x42 bytes must be rejected, and so must frame 5 with its last 10 bytes
    // cut off.
    std::vector<uint8_t> garbage(500, 0x42);
    EXPECT_FALSE(joined.Decode(AudioPacket {garbage, 0}, out));
    EXPECT_EQ(joined.LastError(), "Invalid MP3 audio packet");
    std::vector<uint8_t> cut(frames[5].begin(), frames[5].end() - 10);
    EXPECT_FALSE(joined.Decode(AudioPacket {cut, 0}, out));
    // Reopening after Flush succeeds and clears the earlier error.
    joined.Flush();
    EXPECT_TRUE(joined.Open(track));
    EXPECT_TRUE(joined.LastError().empty());
}
