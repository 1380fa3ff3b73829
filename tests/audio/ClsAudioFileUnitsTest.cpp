/*
 * Checks the file decoders against external reference tools and against WAV files built byte by
 * byte. WAV and FLAC must decode bit for bit like sox, and MP3 and Vorbis must correlate above
 * 0.999 with mpg123 and oggdec. TestMedia derives every file from one ten-second stereo chirp, and
 * a case whose path comes back empty fails. Each case opens a fresh unit, renders it into a vector
 * of interleaved samples through RenderAll and compares that vector with the reference. The WAV
 * tests write their files into a TempFolder with MakeWav to check header parsing, sample
 * conversion and seeking.
 */
#include "AudioTestSupport.h"

#include "audio/ClsAudioFlacUnit.h"
#include "audio/ClsAudioMP3Unit.h"
#include "audio/ClsAudioVorbisUnit.h"
#include "audio/ClsAudioWavUnit.h"
#include "audio/ClsImportedAudioUnit.h"
#include "foundation/MediaScramble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// Ten seconds at 44100 Hz, so each reference decode of the chirp must hold kChirpFrames * 2
// interleaved stereo samples.
constexpr uint64_t kChirpFrames = 441000;

// The start offset counts frames of the output timeline. A failed Open is recorded with the path
// but does not stop the helper, so the caller still gets whatever the unopened unit renders.
std::vector<float> DecodeImported(const std::string& path, uint64_t start = 0, int32_t channels = 2)
{
    ClsImportedAudioUnit unit;
    EXPECT_TRUE(unit.Open(path.c_str(), start)) << path;
    return RenderAll(unit, channels, 20 * 44100);
}

// Counts samples that differ, comparing the first reference.size() samples; the rest
// of the decode must be silence.
size_t Mismatches(const std::vector<float>& decoded, const std::vector<float>& reference)
{
    size_t bad = 0;
    // A decode shorter than the reference counts each missing sample as a mismatch, so a truncated
    // decode cannot pass: a 10-sample reference against 7 matching decoded samples gives 3.
    for (size_t i = 0; i < reference.size(); ++i)
        bad += i >= decoded.size() || decoded[i] != reference[i];
    for (size_t i = reference.size(); i < decoded.size(); ++i)
        bad += decoded[i] != 0.0f;
    return bad;
}

// Returns an empty vector when from is at or past the end, so callers can pass a frame offset
// times the channel count without checking the length first.
std::vector<float> Slice(const std::vector<float>& samples, size_t from)
{
    return from < samples.size() ? std::vector<float>(samples.begin() + static_cast<ptrdiff_t>(from), samples.end())
                                 : std::vector<float>();
}

} // namespace

// Integer WAV layouts from 8 to 32 bits, float WAV and both FLAC depths come from the same chirp,
// so all references have the same length, and the float layout is held to exact equality too.
TEST(ClsImportedAudioUnitTest, WavAndFlacDecodeBitExactAgainstSox)
{
    TestMedia& media = TestMedia::Get();
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"8-bit WAV", media.SoxConverted("chirp8.wav", "-b 8 -e unsigned")},
        {"16-bit WAV", media.SoxConverted("chirp16.wav", "-b 16")},
        {"24-bit extensible WAV", media.Chirp()},
        {"32-bit extensible WAV", media.SoxConverted("chirp32.wav", "-b 32 -e signed")},
        {"float WAV", media.SoxConverted("chirpf.wav", "-b 32 -e float")},
        {"16-bit FLAC", media.Encoded("chirp16.flac", "sox -D {in} -b 16 -t wav - | flac -s -f -o {out} -")},
        {"24-bit FLAC", media.Encoded("chirp24.flac", "flac -s -f -o {out} {in}")},
    };
    for (const auto& test : cases) {
        // An empty path means the conversion or encoding step failed, and ASSERT stops the test
        // rather than comparing against nothing.
        ASSERT_FALSE(test.path.empty()) << test.name;
        std::vector<float> reference = media.SoxDecode(test.path);
        ASSERT_EQ(reference.size(), kChirpFrames * 2) << test.name;
        ClsImportedAudioUnit unit;
        ASSERT_TRUE(unit.Open(test.path.c_str(), 0)) << test.name;
        EXPECT_EQ(unit.FileRate(), 44100) << test.name;
        EXPECT_EQ(unit.FileChannels(), 2) << test.name;
        // EXPECT_DOUBLE_EQ allows only a few ulps, so Duration must give exactly 441000 frames
        // over 44100 Hz.
        EXPECT_DOUBLE_EQ(unit.Duration(), 10.0) << test.name;
        std::vector<float> decoded = RenderAll(unit, 2, 20 * 44100);
        EXPECT_EQ(Mismatches(decoded, reference), 0u) << test.name;
        EXPECT_TRUE(unit.IsFinished()) << test.name;
    }
}

// Lossy decodes are compared by correlation with the reference decoder's WAV, and the decode may
// be longer than that reference but not shorter.
TEST(ClsImportedAudioUnitTest, Mp3AndVorbisCorrelateWithTheReferenceDecoders)
{
    TestMedia& media = TestMedia::Get();
    std::string wav16 = media.SoxConverted("chirp16.wav", "-b 16");
    const struct {
        const char* name;
        std::string path;
        const char* reference; // {in} the encoded file, {out} a WAV
    } cases[] = {
        {"MP3", media.Encoded("chirp.mp3", "lame --quiet -b 192 " + wav16 + " {out}"), "mpg123 -q -w {out} {in}"},
        {"Vorbis", media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + wav16), "oggdec -Q -o {out} {in}"},
    };
    for (const auto& test : cases) {
        ASSERT_FALSE(test.path.empty()) << test.name;
        std::string refWav = test.path + ".ref.wav";
        std::string line = test.reference;
        // Each template must contain both {out} and {in}, because find would return npos for a
        // missing one and replace would then throw std::out_of_range.
        line.replace(line.find("{out}"), 5, refWav);
        line.replace(line.find("{in}"), 4, test.path);
        ASSERT_TRUE(RunCommand(line)) << line;
        std::vector<float> reference = media.SoxDecode(refWav);
        ASSERT_EQ(reference.size(), kChirpFrames * 2) << test.name;
        ClsImportedAudioUnit unit;
        ASSERT_TRUE(unit.Open(test.path.c_str(), 0)) << test.name;
        // The reported duration may be off by at most one frame at 44100 Hz.
        EXPECT_NEAR(unit.Duration(), 10.0, 1.0 / 44100) << test.name;
        std::vector<float> decoded = RenderAll(unit, 2, 20 * 44100);
        EXPECT_GE(decoded.size(), reference.size()) << test.name;
        EXPECT_GT(Correlation(decoded, reference), 0.999) << test.name;
    }
}

TEST(ClsImportedAudioUnitTest, StartOffsetsBeginAtTheFramesOfTheFilesRate)
{
    TestMedia& media = TestMedia::Get();
    std::string wav16 = media.SoxConverted("chirp16.wav", "-b 16");
    // Four seconds in is frame 176400, so the slice of the decode from 0 starts at interleaved
    // sample 352800.
    const uint64_t start = 4 * 44100;
    // Formats whose seek is sample-exact compare bit for bit with the decode from 0.
    for (const std::string& path : {wav16, media.Encoded("chirp24.flac", "flac -s -f -o {out} {in}"),
                                    media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + wav16)}) {
        std::vector<float> whole = DecodeImported(path);
        std::vector<float> offset = DecodeImported(path, start);
        std::vector<float> expected = Slice(whole, start * 2);
        // Cutting or zero-padding the slice to the offset decode's length means that any extra
        // samples in the offset decode must be silence.
        expected.resize(offset.size());
        EXPECT_EQ(Mismatches(offset, expected), 0u) << path;
    }
    std::string mp3 = media.Encoded("chirp.mp3", "lame --quiet -b 192 " + wav16 + " {out}");
    // MP3 seeking is not held to sample exactness here; the offset decode only has to correlate
    // with the matching slice of the decode from 0.
    EXPECT_GT(Correlation(DecodeImported(mp3, start), Slice(DecodeImported(mp3), start * 2)), 0.999);

    // A 48 kHz file opened 44100 frames in starts at its own frame 48000.
    std::string mono48 = media.SoxConverted("chirp48m.wav", "-b 16 -r 48000 -c 1");
    std::vector<float> file = media.SoxDecode(mono48);
    // 44100 output frames are 1 s, which is frame 48000 of the 48 kHz file. The mono file is
    // rendered into two channels, so both samples of the first output frame equal file sample
    // 48000.
    std::vector<float> decoded = DecodeImported(mono48, 44100, 2);
    ASSERT_GT(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], file[48000]);
    EXPECT_EQ(decoded[1], file[48000]);
}

// A Skipping: line in the log would show that frames before the start were decoded and thrown
// away; its absence shows the 9 s start was reached another way.
TEST(ClsImportedAudioUnitTest, OggStartOffsetSeeksInsteadOfDecodingEveryFrameBeforeIt)
{
    TestMedia& media = TestMedia::Get();
    std::string ogg = media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + media.SoxConverted("chirp16.wav", "-b 16"));
    LogCapture log;
    ClsImportedAudioUnit unit;
    ASSERT_TRUE(unit.Open(ogg.c_str(), 9 * 44100));
    EXPECT_NEAR(unit.Duration(), 10.0, 1.0 / 44100);
    // Right after Open, OutputPosition reports the requested start, 396900 frames.
    EXPECT_EQ(unit.OutputPosition(), 9u * 44100);
    // The expected size of 21 blocks of 2205 stereo frames is one block more than the 44100
    // remaining frames fill.
    std::vector<float> rest = RenderAll(unit, 2, 5 * 44100);
    EXPECT_EQ(rest.size(), 21u * 2205 * 2); // the last second, then the unit is finished
    EXPECT_EQ(log.Text().find("Skipping:"), std::string::npos);
}

// The extension picks the decoder, regardless of letter case: Track.MP3 opens, while a file with
// no extension inside a folder named album.mp3 does not. A WAV body under an .oga name is rejected
// rather than opened by content.
TEST(ClsImportedAudioUnitTest, ExtensionsDecideTheDecoderAndUnknownOnesFail)
{
    TestMedia& media = TestMedia::Get();
    std::string wav16 = media.SoxConverted("chirp16.wav", "-b 16");
    std::string mp3 = media.Encoded("chirp.mp3", "lame --quiet -b 192 " + wav16 + " {out}");
    std::string folder = media.Folder();
    // create_directories and overwrite_existing let the test rerun in the same folder without
    // failing on files left by an earlier run.
    std::filesystem::create_directories(folder + "/album.mp3");
    std::filesystem::copy_file(mp3, folder + "/Track.MP3", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(mp3, folder + "/album.mp3/track", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(mp3, folder + "/track.m4a", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(wav16, folder + "/sound.oga", std::filesystem::copy_options::overwrite_existing);
    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {folder + "/Track.MP3", true},
        {folder + "/album.mp3/track", false},
        {folder + "/track.m4a", false},
        {folder + "/sound.oga", false}, // a WAV under an Ogg name
        {folder + "/missing.wav", false},
    };
    for (const auto& test : cases) {
        ClsImportedAudioUnit unit;
        EXPECT_EQ(unit.Open(test.path.c_str(), 0), test.opens) << test.path;
        // A unit that failed to open reports finished; one that opened does not yet.
        EXPECT_EQ(unit.IsFinished(), !test.opens) << test.path;
    }
}

TEST(AudioFileUnitsTest, AStereoFileRenderedIntoAMonoBlockGivesSilenceAndFalse)
{
    TestMedia& media = TestMedia::Get();
    std::string wav16 = media.SoxConverted("chirp16.wav", "-b 16");
    ClsAudioBuffer mono;
    ASSERT_TRUE(mono.ResizeAndClear(512, 1));
    // The block starts cleared, so silent() only shows that no unit wrote into it; it rechecks the
    // whole block after each unit.
    auto silent = [&] {
        for (size_t i = 0; i < mono.SampleCount(); ++i) {
            if (mono.samples[i] != 0.0f)
                return false;
        }
        return true;
    };
    ClsAudioWavUnit wav;
    ASSERT_TRUE(wav.Open(wav16.c_str()));
    EXPECT_FALSE(wav.Render(0, mono));
    EXPECT_TRUE(silent());
    ClsAudioFlacUnit flac;
    ASSERT_TRUE(flac.Open(media.Encoded("chirp24.flac", "flac -s -f -o {out} {in}").c_str()));
    EXPECT_FALSE(flac.Render(0, mono));
    EXPECT_TRUE(silent());
    ClsAudioMP3Unit mp3;
    ASSERT_TRUE(mp3.Open(media.Encoded("chirp.mp3", "lame --quiet -b 192 " + wav16 + " {out}").c_str()));
    EXPECT_FALSE(mp3.Render(0, mono));
    EXPECT_TRUE(silent());
    ClsAudioVorbisUnit vorbis;
    // The third Open argument selects the scrambled byte layout, and false reads the file as it
    // is.
    ASSERT_TRUE(vorbis.Open(media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + wav16).c_str(), 0, false));
    EXPECT_FALSE(vorbis.Render(0, mono));
    EXPECT_TRUE(silent());
}

// The scrambled copy must open with the flag set and give the same sample vector as the plain
// file; opened without the flag, it must fail in the Ogg parser.
TEST(ClsAudioVorbisUnitTest, ScrambledSongAudioOpensAndDecodesLikeThePlainFile)
{
    TestMedia& media = TestMedia::Get();
    std::string ogg = media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + media.SoxConverted("chirp16.wav", "-b 16"));
    std::vector<uint8_t> bytes = ReadBytes(ogg);
    ScrambleMediaBytes(bytes.data(), bytes.size());
    std::string scrambled = media.Folder() + "/region.ogg";
    ASSERT_TRUE(WriteBytes(scrambled, bytes));

    ClsAudioVorbisUnit plain;
    ASSERT_TRUE(plain.Open(ogg.c_str(), 0, false));
    ClsAudioVorbisUnit song;
    ASSERT_TRUE(song.Open(scrambled.c_str(), 0, true));
    EXPECT_EQ(song.SampleRate(), 44100);
    EXPECT_EQ(song.Channels(), 2);
    std::vector<float> a = RenderAll(plain, 2, 20 * 44100);
    std::vector<float> b = RenderAll(song, 2, 20 * 44100);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(song.IsFinished());

    // The capture starts only here, so it holds just the failing open's message.
    LogCapture log;
    ClsAudioVorbisUnit unscrambled;
    EXPECT_FALSE(unscrambled.Open(scrambled.c_str(), 0, false));
    EXPECT_NE(log.Text().find("Input does not appear to be an Ogg bitstream.\n"), std::string::npos);
}

// The Vorbis start argument is the timeline frame where the file begins, not a frame inside the
// file. A render pulled past where the decoder stands makes it skip ahead.
TEST(ClsAudioVorbisUnitTest, TheStartPositionIsATimelineAndARunningAheadTimelineSeeks)
{
    TestMedia& media = TestMedia::Get();
    std::string ogg = media.Encoded("chirp.ogg", "oggenc -Q -q 6 -o {out} " + media.SoxConverted("chirp16.wav", "-b 16"));
    ClsAudioVorbisUnit reference;
    ASSERT_TRUE(reference.Open(ogg.c_str(), 0, false));
    std::vector<float> file = RenderAll(reference, 2, 20 * 44100);

    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(2205, 2));
    ClsAudioVorbisUnit late;
    // With the file beginning at timeline frame 1000, the first 2205-frame block holds 1000 frames
    // (2000 interleaved samples) of silence, then file frames 0 to 1204.
    ASSERT_TRUE(late.Open(ogg.c_str(), 1000, false));
    ASSERT_TRUE(late.Render(0, block));
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(block.samples[i], 0.0f) << i;
    for (size_t i = 2000; i < block.SampleCount(); ++i)
        ASSERT_EQ(block.samples[i], file[i - 2000]) << i;
    ASSERT_TRUE(late.Render(2205, block));
    // The block at 2205 starts at file frame 2205 - 1000 = 1205, which is interleaved sample 2410.
    EXPECT_EQ(block.samples[0], file[(2205 - 1000) * 2]);

    ClsAudioVorbisUnit future;
    // The file begins at frame 50000, past this whole block, yet the render still succeeds and the
    // unit is not finished.
    ASSERT_TRUE(future.Open(ogg.c_str(), 50000, false));
    ASSERT_TRUE(future.Render(0, block));
    EXPECT_FALSE(future.IsFinished());

    LogCapture log;
    ClsAudioVorbisUnit behind;
    ASSERT_TRUE(behind.Open(ogg.c_str(), 0, false));
    // Pulling at 44100 while the decoder stands at 0 must log a skip to 44100, then return the
    // file's samples from frame 44100 on.
    ASSERT_TRUE(behind.Render(44100, block));
    EXPECT_NE(log.Text().find("Skipping:44100,"), std::string::npos);
    for (size_t i = 0; i < block.SampleCount(); ++i)
        ASSERT_EQ(block.samples[i], file[44100 * 2 + i]) << i;

    ClsAudioVorbisUnit pastTheEnd;
    ASSERT_TRUE(pastTheEnd.Open(ogg.c_str(), 0, false));
    // Ten frames past the end, Render still returns true and the unit becomes finished.
    EXPECT_TRUE(pastTheEnd.Render(kChirpFrames + 10, block));
    EXPECT_TRUE(pastTheEnd.IsFinished());
}

// flac writing to standard output cannot go back to fill in the total sample count, and the unit
// refuses such a file. A missing path must also fail, logging Could not open file.
TEST(ClsAudioFlacUnitTest, AFileWithoutATotalSampleCountFailsToOpen)
{
    TestMedia& media = TestMedia::Get();
    std::string streamed = media.Encoded(
        "streamed.flac", "sox -D {in} -b 16 -t raw - | flac --force-raw-format --endian=little --sign=signed "
                         "--channels=2 --bps=16 --sample-rate=44100 -s - -c > {out}");
    ASSERT_FALSE(streamed.empty());
    ClsAudioFlacUnit flac;
    EXPECT_FALSE(flac.Open(streamed.c_str()));
    EXPECT_TRUE(flac.IsFinished());
    LogCapture log;
    EXPECT_FALSE(flac.Open((media.Folder() + "/none.flac").c_str()));
    EXPECT_NE(log.Text().find("Could not open file"), std::string::npos);
}

// Mp3FileSampleCount must give exactly the 441000 encoded frames and must log Failed to open file:
// for a missing path.
TEST(ClsAudioMP3UnitTest, SampleCountAndFinishingAtTheEnd)
{
    TestMedia& media = TestMedia::Get();
    std::string mp3 = media.Encoded("chirp.mp3", "lame --quiet -b 192 " + media.SoxConverted("chirp16.wav", "-b 16") + " {out}");
    uint64_t frames = 0;
    ASSERT_TRUE(Mp3FileSampleCount(mp3.c_str(), frames));
    EXPECT_EQ(frames, kChirpFrames);
    LogCapture log;
    EXPECT_FALSE(Mp3FileSampleCount((media.Folder() + "/none.mp3").c_str(), frames));
    EXPECT_NE(log.Text().find("Failed to open file: "), std::string::npos);

    ClsAudioMP3Unit unit;
    // A unit that was never opened counts as finished.
    EXPECT_TRUE(unit.IsFinished());
    ASSERT_TRUE(unit.Open(mp3.c_str()));
    std::vector<float> all = RenderAll(unit, 2, 20 * 44100);
    // The 441000 frames fill exactly 200 blocks of 2205, and the expected render holds one block
    // more.
    EXPECT_EQ(all.size(), 201u * 2205 * 2);
    EXPECT_TRUE(unit.IsFinished());
}

// Integer samples are little-endian and divided by 2^(bits-1); 8-bit samples are unsigned with
// 0x80 as zero; NaN and infinite floats become 0. For example, 24-bit 0x000001 gives 1/8388608,
// and 32-bit 0x40000000 gives 2^30/2^31 = 0.5.
TEST(WavSampleToFloatTest, WidthsAndSpecialValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    uint8_t nanBytes[4], infBytes[4], halfBytes[4];
    float half = -0.5f;
    memcpy(nanBytes, &nan, 4);
    memcpy(infBytes, &inf, 4);
    memcpy(halfBytes, &half, 4);
    const struct {
        std::vector<uint8_t> bytes;
        bool isFloat;
        float expected;
    } cases[] = {
        {{0x80}, false, 0.0f},
        {{0x00}, false, -1.0f},
        {{0xFF}, false, 127.0f / 128},
        {{0xFF, 0x7F}, false, 32767.0f / 32768},
        {{0x00, 0x80}, false, -1.0f},
        {{0xFF, 0xFF}, false, -1.0f / 32768},
        {{0x00, 0x00, 0x80}, false, -1.0f},
        {{0x01, 0x00, 0x00}, false, 1.0f / 8388608},
        {{0x00, 0x00, 0x00, 0x80}, false, -1.0f},
        {{0x00, 0x00, 0x00, 0x40}, false, 0.5f},
        {{nanBytes, nanBytes + 4}, true, 0.0f},
        {{infBytes, infBytes + 4}, true, 0.0f},
        {{halfBytes, halfBytes + 4}, true, -0.5f},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(WavSampleToFloat(test.bytes.data(), static_cast<int>(test.bytes.size()), test.isFloat),
                  test.expected)
            << "bytes " << test.bytes.size() << " first " << int(test.bytes[0]);
    }
}

// Each case writes a fresh file from a WavSpec whose defaults give plain 16-bit stereo, so the
// field named by the case is the only thing that differs.
TEST(ClsAudioWavUnitTest, HeadersAreCheckedChunkByChunk)
{
    TempFolder folder;
    std::vector<uint8_t> frames16(400); // 100 stereo 16-bit frames
    for (size_t i = 0; i < frames16.size(); ++i)
        frames16[i] = static_cast<uint8_t>(i * 7);
    // 600 zero bytes are 100 stereo frames of 3-byte samples.
    std::vector<uint8_t> frames24(600);
    // The float case reads the 400 bytes as 50 frames of 8 bytes, and the three-channel case reads
    // 600 bytes as 100 frames of 6, so every data length stays whole frames. Rejections include 20
    // valid bits in a 24-bit container, 401 bytes against a 4-byte block align, a block align of
    // 2, and rates of 0 or 384001.
    const struct {
        const char* name;
        WavSpec spec;
        std::vector<uint8_t> data;
        bool opens;
    } cases[] = {
        {"plain 16-bit", {}, frames16, true},
        {"odd chunk before fmt", {.padChunkFirst = true}, frames16, true},
        {"16-bit extensible", {.extensible = true}, frames16, true},
        {"24-bit extensible, valid bits 24", {.bitsPerSample = 24, .extensible = true}, frames24, true},
        {"24-bit extensible, valid bits 20", {.bitsPerSample = 24, .extensible = true, .validBits = 20}, frames24,
         false},
        {"extensible float sub-format", {.bitsPerSample = 32, .extensible = true, .subFormat = 3}, frames16, true},
        {"extensible unknown sub-format", {.extensible = true, .subFormat = 2}, frames16, false},
        {"data not a multiple of the block align", {}, std::vector<uint8_t>(401), false},
        {"float of 16 bits", {.formatTag = 3}, frames16, false},
        {"ADPCM", {.formatTag = 2}, frames16, false},
        {"three channels", {.channels = 3, .bitsPerSample = 16}, std::vector<uint8_t>(600), false},
        {"rate 0", {.sampleRate = 0}, frames16, false},
        {"rate above 384000", {.sampleRate = 384001}, frames16, false},
        {"wrong block align", {.blockAlign = 2}, frames16, false},
        {"two data chunks", {.secondData = true}, frames16, false},
        {"no data chunk", {.omitData = true}, frames16, false},
        {"no fmt chunk", {.omitFormat = true}, frames16, false},
        {"data chunk past the end", {.dataSizeOverride = 100000}, frames16, false},
    };
    for (const auto& test : cases) {
        std::string path = folder.File("case.wav");
        ASSERT_TRUE(WriteBytes(path, MakeWav(test.spec, test.data)));
        // A fresh capture per case keeps one case's message from satisfying the next case.
        LogCapture log;
        ClsAudioWavUnit unit;
        EXPECT_EQ(unit.Open(path.c_str()), test.opens) << test.name;
        EXPECT_EQ(unit.IsFinished(), !test.opens) << test.name;
        if (!test.opens)
            EXPECT_NE(log.Text().find("Invalid, truncated or unsupported WAV file\n"), std::string::npos) << test.name;
    }

    // A RIFF size beyond the file, and a file that is cut short.
    std::vector<uint8_t> cut = MakeWav({}, frames16);
    // Dropping the last 10 bytes leaves both the RIFF size and the data size pointing past the end
    // of the file.
    cut.resize(cut.size() - 10);
    std::string path = folder.File("cut.wav");
    ASSERT_TRUE(WriteBytes(path, cut));
    ClsAudioWavUnit unit;
    EXPECT_FALSE(unit.Open(path.c_str()));
}

// Sample i of the ramp equals i, so each value read names its file frame. After Seek(100), a
// render at timeline position p reads file frame 100 + p.
TEST(ClsAudioWavUnitTest, RendersFromTheStartFrameAndSeeksWhenPulledElsewhere)
{
    TempFolder folder;
    std::vector<uint8_t> data;
    for (int i = 0; i < 1000; ++i) { // mono 16-bit, sample i = i
        data.push_back(static_cast<uint8_t>(i));
        data.push_back(static_cast<uint8_t>(i >> 8));
    }
    std::string path = folder.File("ramp.wav");
    ASSERT_TRUE(WriteBytes(path, MakeWav({.channels = 1}, data)));
    ClsAudioWavUnit unit;
    ASSERT_TRUE(unit.Open(path.c_str()));
    ASSERT_TRUE(unit.Seek(100));
    // Seek refuses frame 1001 of this 1000-frame file and also refuses a negative frame.
    EXPECT_FALSE(unit.Seek(1001));
    EXPECT_FALSE(unit.Seek(-1));
    ClsAudioBuffer block;
    ASSERT_TRUE(block.ResizeAndClear(10, 1));
    ASSERT_TRUE(unit.Render(0, block));
    // The first render at 0 reads the sought frame 100.
    EXPECT_EQ(block.samples[0], 100.0f / 32768);
    ASSERT_TRUE(unit.Render(500, block)); // not where it stands: seeks
    // Timeline position 500 maps to file frame 600.
    EXPECT_EQ(block.samples[0], 600.0f / 32768);
    ASSERT_TRUE(unit.Render(895, block)); // the last 5 frames, then silence
    // Position 895 maps to frame 995, so samples 0 to 4 hold frames 995 to 999 and the rest of the
    // block is zero.
    EXPECT_EQ(block.samples[4], 999.0f / 32768);
    EXPECT_EQ(block.samples[5], 0.0f);
    EXPECT_TRUE(unit.IsFinished());
    ASSERT_TRUE(unit.Render(2000, block)); // past the end: silent, still true
    unit.Reset();
    // After Reset, the unit must not give audio at position 0: either Render fails or the first
    // sample is silent.
    EXPECT_FALSE(unit.Render(0, block) && block.samples[0] != 0.0f);
}
