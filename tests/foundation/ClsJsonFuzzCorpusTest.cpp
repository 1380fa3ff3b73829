// Replays the JSON fuzz corpus through the fuzz target, so every build (and the
// sanitizer build) checks the inputs the fuzzer starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ClsJsonFuzzCorpusTest, EveryCorpusInputReadsWritesAndReadsBack)
{
    std::filesystem::path corpus = std::filesystem::path(LUMENARY_TEST_DATA_DIR).parent_path() / "fuzz" / "json_corpus";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++inputs;
    }
    EXPECT_GE(inputs, 20);
}
