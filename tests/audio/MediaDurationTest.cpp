/*
 * Checks WebmDurationSeconds and OpenMediaReader on files written to a temporary folder. The first
 * test builds small EBML trees with the helpers below, covering segment sizes, element order,
 * duration widths, scales and broken input, and expects 0.0 wherever no duration can be read. The
 * second compares the lengths of ffmpeg-made WebM, Matroska, MP4-family and AAC files with
 * ffprobe's. The third checks which files open for a given track need and the text OpenMediaReader
 * leaves in its state on failure.
 */
#include "AudioTestSupport.h"

#include "audio/MediaDuration.h"
#include "platform/media/MediaReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// EBML writing for the duration walk.
std::vector<uint8_t> Element(uint32_t id, const std::vector<uint8_t>& body, bool unknownSize = false)
{
    std::vector<uint8_t> out;
    // The ID length comes from its value, written most significant byte first: kEbml needs 4
    // bytes, kScale 3, kDuration 2 and kVoid 1.
    int idBytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = idBytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(id >> (8 * i)));
    if (unknownSize) {
        // The unknown size is the eight-byte EBML size whose value bits are all ones.
        out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    } else {
        uint64_t size = body.size();
        out.push_back(0x10); // four-byte size
        // The marker byte carries no value bits, so body sizes must be under 2^24; a 5-byte body
        // writes 10 00 00 05.
        out.push_back(static_cast<uint8_t>(size >> 16));
        out.push_back(static_cast<uint8_t>(size >> 8));
        out.push_back(static_cast<uint8_t>(size));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Writes the low bytes of value, most significant first: BigEndian(1000000, 3) gives 0F 42 40.
std::vector<uint8_t> BigEndian(uint64_t value, int bytes)
{
    std::vector<uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// Stores the IEEE bits of value big-endian, as EBML floats are written; Float does the same in
// four bytes.
std::vector<uint8_t> Double(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return BigEndian(bits, 8);
}

std::vector<uint8_t> Float(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return BigEndian(bits, 4);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Drops the last count bytes; count must not exceed the size.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
}

constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966, kScale = 0x2AD7B1,
                   kDuration = 0x4489, kVoid = 0xEC, kTracks = 0x1654AE6B, kCluster = 0x1F43B675;

} // namespace

TEST(WebmDurationSecondsTest, WalksTheElementTreeToTheSegmentInfo)
{
    const std::vector<uint8_t> header = Element(kEbml, {0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'});
    // Duration 12345 at a scale of 1000000 ns per tick gives 12.345 s.
    const std::vector<uint8_t> info = Element(kInfo, Join({Element(kScale, BigEndian(1000000, 3)),
                                                           Element(kDuration, Double(12345.0))}));
    // With no scale element, 2500 reads as 2.5 s, and 1000 at 500000 ns is 0.5 s. Durations of
    // other than four or eight bytes, negative values, an info or cluster of unknown size met
    // before a duration, info outside the segment, truncation, a zero id byte and an empty file
    // all give 0.0.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        double seconds;
    } cases[] = {
        {"scale and 8-byte duration", Join({header, Element(kSegment, info)}), 12.345},
        {"undetermined segment size", Join({header, Element(kSegment, Join({Element(kVoid, {0, 0}), info}), true)}),
         12.345},
        {"tracks before info", Join({header, Element(kSegment, Join({Element(kTracks, {1, 2, 3}), info}))}), 12.345},
        {"4-byte duration, default scale",
         Join({header, Element(kSegment, Element(kInfo, Element(kDuration, Float(2500.0f))))}), 2.5},
        {"scale of 500000", Join({header, Element(kSegment, Element(kInfo, Join({Element(kScale, BigEndian(500000, 4)),
                                                                                Element(kDuration, Double(1000.0))})))}),
         0.5},
        {"no info", Join({header, Element(kSegment, Element(kTracks, {1, 2}))}), 0.0},
        {"3-byte duration", Join({header, Element(kSegment, Element(kInfo, Element(kDuration, {1, 2, 3})))}), 0.0},
        {"negative duration", Join({header, Element(kSegment, Element(kInfo, Element(kDuration, Double(-5.0))))}), 0.0},
        {"info of undetermined size", Join({header, Element(kSegment, Element(kInfo, {}, true))}), 0.0},
        {"cluster of undetermined size first", Join({header, Element(kSegment, Join({Element(kCluster, {}, true), info}))}),
         0.0},
        {"no info inside the segment", Join({header, info}), 0.0},
        {"cut short", Cut(Join({header, Element(kSegment, info)}), 4), 0.0},
        {"zero id byte", Join({header, std::vector<uint8_t>{0x00, 0x81, 0x00}}), 0.0},
        {"empty", {}, 0.0},
    };
    TempFolder folder;
    for (const auto& test : cases) {
        // Every case overwrites the same file name.
        std::string path = folder.File("case.webm");
        ASSERT_TRUE(WriteBytes(path, test.file));
        EXPECT_NEAR(WebmDurationSeconds(path.c_str(), true), test.seconds, 1e-9) << test.name;
    }
    // The walk is chosen by extension: the same bytes under .mkv walk, under .mp4 do not.
    std::string mkv = folder.File("case.MKV");
    ASSERT_TRUE(WriteBytes(mkv, cases[0].file));
    // The upper-case extension still walks, so the check ignores case.
    EXPECT_NEAR(WebmDurationSeconds(mkv.c_str(), true), 12.345, 1e-9);
    std::string mp4 = folder.File("case.mp4");
    ASSERT_TRUE(WriteBytes(mp4, cases[0].file));
    EXPECT_EQ(WebmDurationSeconds(mp4.c_str(), true), 0.0);
    // A missing file gives 0.0.
    EXPECT_EQ(WebmDurationSeconds(folder.File("missing.webm").c_str(), true), 0.0);
}

TEST(WebmDurationSecondsTest, WebmAndMp4LengthsEqualFfprobe)
{
    TempFolder folder;
    // The lavfi sources make test video and a 440 Hz sine without input files.
    const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
    const struct {
        const char* name;
        std::string options;
        bool wantVideo;
    } cases[] = {
        {"clip.webm", video + sound + "-t 2.37 -c:v libvpx -b:v 100k -c:a libvorbis", true},
        {"clip9.webm", video + sound + "-t 1.93 -c:v libvpx-vp9 -c:a libopus", true},
        {"clip.mkv", video + "-t 1.6 -c:v libvpx", true},
        {"clip.mp4", video + sound + "-t 3.21 -c:v mpeg4 -c:a aac", true},
        {"clip.mov", video + "-t 1.12 -c:v mpeg4", true},
        {"clip.m4v", video + "-t 0.8 -c:v mpeg4 -f mp4", true},
        {"sound.m4a", sound + "-t 1.5 -c:a aac", false},
        {"sound.aac", sound + "-t 2.2 -c:a aac", false},
    };
    for (const auto& test : cases) {
        std::string path = folder.File(test.name);
        ASSERT_TRUE(RunCommand("ffmpeg -v error -y " + test.options + " " + path)) << test.name;
        // ffprobe's format duration is the reference.
        double expected = std::stod(
            RunForOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + path));
        // A clip under half a second would make a near-zero match too easy.
        EXPECT_GT(expected, 0.5) << test.name;
        // Must agree within 1 ms; audio-only files pass wantVideo false.
        EXPECT_NEAR(WebmDurationSeconds(path.c_str(), test.wantVideo), expected, 0.001) << test.name;
    }
}

TEST(OpenMediaReaderTest, ReportsWhyAFileCannotBeUsed)
{
    TempFolder folder;
    std::string m4a = folder.File("sound.m4a");
    ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a aac " + m4a));
    ClsMediaSourceState state;
    // An audio-only m4a opens when video is not required, but fails when it is, with that reason
    // in errorText.
    EXPECT_TRUE(OpenMediaReader(state, m4a.c_str(), false));
    EXPECT_TRUE(state.hasAudio);
    EXPECT_FALSE(state.hasVideo);
    EXPECT_FALSE(OpenMediaReader(state, m4a.c_str(), true));
    EXPECT_STREQ(state.errorText.Text(), "MP4 has no requested track");
    // With video wanted, this audio-only file gives no duration.
    EXPECT_EQ(WebmDurationSeconds(m4a.c_str(), true), 0.0);

    // The same state is reused, so each failure must replace errorText.
    EXPECT_FALSE(OpenMediaReader(state, folder.File("missing.mp4").c_str(), true));
    EXPECT_STREQ(state.errorText.Text(), "Cannot open MP4");
    std::string junk = folder.File("junk.mp4");
    // 300 bytes that form no MP4 need only leave some error text.
    ASSERT_TRUE(WriteBytes(junk, std::vector<uint8_t>(300, 0x17)));
    EXPECT_FALSE(OpenMediaReader(state, junk.c_str(), true));
    EXPECT_TRUE(state.errorText.HasText());
}
