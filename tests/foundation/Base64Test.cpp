/*
 * Tests the Base64 encoder and decoder with fixed padding cases, with random buffers checked
 * against the coreutils base64 tool, with malformed text, and with null input. Encode and Decode
 * wrap the library calls, free the buffers they return, and check the length each call reports.
 * Decode also captures standard output, because the decoder prints its refusals there.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Encode(const std::string& bytes)
{
    // Starting at 99 shows that the call sets the length instead of leaving it.
    uint32_t length = 99;
    char* text = Base64EncodeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), length);
    EXPECT_NE(text, nullptr);
    if (!text)
        return "<null>";
    std::string out(text);
    EXPECT_EQ(out.size(), length);
    free(text);
    return out;
}

// The decoded bytes, or "<null>" when refused; also checks what went to standard output.
std::string Decode(const std::string& text, const char* expectedOutput = "")
{
    // Starting at 99 shows that a refused decode resets the count to 0.
    uint32_t count = 99;
    testing::internal::CaptureStdout();
    uint8_t* bytes = Base64Decode(text.data(), static_cast<uint32_t>(text.size()), count);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, expectedOutput) << text;
    if (!bytes) {
        EXPECT_EQ(count, 0u);
        return "<null>";
    }
    std::string out(reinterpret_cast<char*>(bytes), count);
    free(bytes);
    return out;
}

// Every size up to 300 covers each padding remainder many times. Larger sizes then step by 97,
// ending with 9999 and 10000.
std::vector<size_t> BufferSizes()
{
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 300; ++n)
        sizes.push_back(n);
    for (size_t n = 301; n < 10000; n += 97)
        sizes.push_back(n);
    sizes.push_back(9999);
    sizes.push_back(10000);
    return sizes;
}

} // namespace

TEST(Base64Test, SmallInputsAndPadding)
{
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text) << c.bytes;
        char* plain = Base64Encode(c.bytes, static_cast<uint32_t>(strlen(c.bytes)));
        EXPECT_STREQ(plain, c.text);
        free(plain);
        if (*c.text) {
            EXPECT_EQ(Decode(c.text), c.bytes);
        }
    }
    // The decoded size drops by one byte per pad character: YWI= gives 2 bytes and YQ== gives 1.
    EXPECT_EQ(Decode("YWI=").size(), 2u);
    EXPECT_EQ(Decode("YQ==").size(), 1u);
    EXPECT_EQ(Decode("YWJj").size(), 3u);
    // Zero bytes must come back intact, which works only because the output length is taken from
    // the count and not from a terminator.
    EXPECT_EQ(Decode(std::string("AAAA")), std::string(3, '\0'));
}

TEST(Base64Test, MatchesCoreutilsForRandomBuffers)
{
    // mkdtemp replaces the X's with a unique name and creates the folder.
    char folder[] = "/tmp/lumenary-base64-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // A fixed seed makes every run check the same buffers.
    std::mt19937 random(20240517);
    std::vector<std::string> buffers;
    for (size_t size : BufferSizes()) {
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() & 0xff);
        char path[128];
        // Zero-padded names make the shell's * sort files in creation order, so line i of the
        // tool's output belongs to buffer i.
        snprintf(path, sizeof path, "%s/%06zu", folder, buffers.size());
        FILE* f = fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        buffers.push_back(bytes);
    }

    // -w 0 turns off line wrapping, and echo ends each file's output with a newline. That gives
    // one line per buffer, including an empty line for the empty buffer.
    std::string command = std::string("cd ") + folder + " && for f in *; do base64 -w 0 \"$f\"; echo; done";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string reference;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        reference.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0);

    size_t start = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        size_t end = reference.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "coreutils gave fewer lines than buffers";
        std::string expected = reference.substr(start, end - start);
        start = end + 1;
        ASSERT_EQ(Encode(buffers[i]), expected) << "buffer of " << buffers[i].size() << " bytes";
        // The empty buffer is not decoded, since an empty string is refused as too short.
        if (!buffers[i].empty()) {
            ASSERT_EQ(Decode(expected), buffers[i]) << "buffer of " << buffers[i].size() << " bytes";
        }
    }

    for (size_t i = 0; i < buffers.size(); ++i) {
        char path[128];
        snprintf(path, sizeof path, "%s/%06zu", folder, i);
        unlink(path);
    }
    rmdir(folder);
}

TEST(Base64Test, RefusesBadInput)
{
    const char* kTooShort = "ERROR: You passed an invalid base64 string (too short). You get NULL back.\n";
    const char* kInvalid = "ERROR: You passed an invalid base64 string (bad character or padding). You get NULL back.\n";
    EXPECT_EQ(Decode("", kTooShort), "<null>");
    EXPECT_EQ(Decode("Y", kTooShort), "<null>");

    // Inputs of two or more characters that still fail get the invalid-input message instead of
    // the too-short one.
    const std::string cases[] = {
        "YQ",          // unpadded
        "YWI",         // unpadded
        "YWJjZ",       // a lone character after whole groups
        "YQ=",         // padding cut short
        "Y===",        // three pad characters
        "====",        //
        "=AAA",        // padding at the start
        "AA=A",        // padding inside a group
        "YQ==YQ==",    // padding before the end
        "YW J",        // blank
        "YWJj\n",      // line break
        "YW\nJj",      //
        "YW-j",        // URL-safe alphabet
        "YW_j",        //
        "YW@j",        //
        "YW\xc3\xa9",  // non-ASCII
        std::string("YW\0j", 4),
    };
    for (const std::string& text : cases)
        EXPECT_EQ(Decode(text, kInvalid), "<null>") << text;
}

TEST(Base64Test, NullBytesWithALengthGiveNull)
{
    uint32_t length = 7;
    // A null pointer with a nonzero length gives null and sets the length to 0, while a zero
    // length gives an empty string.
    EXPECT_EQ(Base64EncodeBuffer(nullptr, 5, length), nullptr);
    EXPECT_EQ(length, 0u);
    char* empty = Base64EncodeBuffer(nullptr, 0, length);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);
}
