/*
 * Tests the log-file functions through the files they leave on disk. Each test gets a fresh
 * temporary folder, runs in UTC and reads time from a fixed clock, so the stamped opening and
 * closing lines are exact strings that can be compared. Entries go through LogPrintf between
 * OpenLogFile and CloseLogFile; the tests cover framing, appending, dropping entries with no open
 * log, the length cut, emptying at the size limit, and that concurrent writing and reopening leave
 * every line whole.
 */
#include "foundation/ClsDateTime.h"
#include "foundation/LogFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// 2024-01-01 01:02:03 UTC; the fixture runs in UTC so the stamps are known.
time_t FixedCalendarTime() { return 1704067200 + 3723; }
// Both lines carry the same stamp because the clock never advances, so every opening or closing
// line in any file matches one of these.
constexpr const char* kOpeningLine = "Opening LogFile : 01/01/24 01:02:03\n";
constexpr const char* kClosingLine = "Closing LogFile : 01/01/24 01:02:03\n";

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/lumenary-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/Lumenary.log";
        // The old zone is kept so that TearDown can restore it, or remove TZ if there was none,
        // and later tests in the same process do not run in UTC.
        const char* zone = getenv("TZ");
        m_hadZone = zone != nullptr;
        if (zone)
            m_oldZone = zone;
        // tzset makes the C library reread TZ; without it the new zone would not be used for the
        // stamps.
        setenv("TZ", "UTC0", 1);
        tzset();
        SetCalendarTimeSource(FixedCalendarTime);
    }
    void TearDown() override
    {
        // Closing comes first so that a test that failed with the log open does not leave it open
        // for the next test, and the closing line is still stamped by the fixed clock before the
        // source is reset.
        CloseLogFile();
        SetCalendarTimeSource(nullptr);
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // rmdir removes only an empty folder, so the log file is unlinked first.
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }

    std::string Contents() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    long long FileSize() const
    {
        struct stat info{};
        // A missing file gives -1, which lets tests tell a file that was never created from an
        // empty one.
        return stat(m_path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    }
    void WriteFile(const char* text) const
    {
        FILE* f = fopen(m_path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }

    std::string m_folder;
    std::string m_path;
    bool m_hadZone = false;
    std::string m_oldZone;
};

} // namespace

TEST_F(LogFileTest, OpeningEmptiesTheFileAndFramesTheEntries)
{
    WriteFile("left from the last run\n");
    OpenLogFile(m_path.c_str(), false);
    // The return value is the formatted length: "value 7\n" is 8 bytes.
    EXPECT_EQ(LogPrintf("value %d\n", 7), 8);
    CloseLogFile();
    EXPECT_EQ(Contents(), std::string(kOpeningLine) + "value 7\n" + kClosingLine);
}

TEST_F(LogFileTest, AppendKeepsTheFileAndReopeningWhileOpenKeepsTheStream)
{
    OpenLogFile(m_path.c_str(), false);
    LogPrintf("one\n");
    CloseLogFile();
    // Closing with nothing open must add no second closing line.
    CloseLogFile(); // harmless
    OpenLogFile(m_path.c_str(), true);
    std::string other = m_folder + "/other.log";
    // The expected text shows this open writes a fresh opening line into the file already open,
    // and the check below shows the other path is never created.
    OpenLogFile(other.c_str(), false); // already open: only the opening line again
    LogPrintf("two\n");
    CloseLogFile();
    EXPECT_EQ(Contents(), std::string(kOpeningLine) + "one\n" + kClosingLine + kOpeningLine + kOpeningLine +
                              "two\n" + kClosingLine);
    EXPECT_NE(access(other.c_str(), F_OK), 0);
}

TEST_F(LogFileTest, WithoutAnOpenLogEntriesAreFormattedAndDropped)
{
    // "before opening\n" is 15 bytes; the length is returned even though nothing is written.
    EXPECT_EQ(LogPrintf("before %s\n", "opening"), 15);
    OpenLogFile((m_folder + "/missing/dir/x.log").c_str(), false);
    EXPECT_EQ(LogPrintf("not opened\n"), 11);
    CloseLogFile();
    EXPECT_EQ(FileSize(), -1);
}

TEST_F(LogFileTest, LongEntriesAreCutTo1023Bytes)
{
    OpenLogFile(m_path.c_str(), false);
    std::string entry(2000, 'x');
    // A 2000-byte entry comes back as 1023 and is cut to that many bytes, while one of exactly
    // 1023 passes whole.
    EXPECT_EQ(LogPrintf("%s", entry.c_str()), 1023);
    std::string exact(1023, 'y');
    EXPECT_EQ(LogPrintf("%s", exact.c_str()), 1023);
    CloseLogFile();
    EXPECT_EQ(Contents(), std::string(kOpeningLine) + std::string(1023, 'x') + exact + kClosingLine);
}

TEST_F(LogFileTest, FilePastTheLimitIsEmptiedAndWritingGoesOn)
{
    OpenLogFile(m_path.c_str(), false);
    // Each entry is 1022 bytes plus the newline, 1023 in all, the longest entry that passes uncut,
    // so the file grows in steps of 1023.
    std::string line(1022, 'a');
    long long previous = FileSize();
    bool emptied = false;
    // The cap turns a log that never empties into a failed assertion instead of an endless loop.
    for (int i = 0; i < 10000 && !emptied; ++i) {
        LogPrintf("%s\n", line.c_str());
        long long size = FileSize();
        // The first fall in size marks the emptying: the file must then be empty, having been
        // within one longest entry of the limit but not past it.
        if (size < previous) {
            EXPECT_EQ(size, 0);
            EXPECT_GT(previous, kLogFileSizeLimit - 1023);
            EXPECT_LE(previous, kLogFileSizeLimit);
            emptied = true;
        }
        previous = size;
    }
    ASSERT_TRUE(emptied);
    LogPrintf("first after emptying\n");
    LogPrintf("second\n");
    CloseLogFile();
    // After emptying, no new opening line is written; entries simply continue from the start.
    EXPECT_EQ(Contents(), std::string("first after emptying\nsecond\n") + kClosingLine);
}

TEST_F(LogFileTest, EightThreadsWritingTenThousandLinesLoseAndTearNothing)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    OpenLogFile(m_path.c_str(), false);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes before the thread runs; the
        // fixed tail makes any torn or merged line fail the parse below.
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LogPrintf("thread %d line %05d %s\n", t, i, "................................");
        });
    }
    for (std::thread& w : writers)
        w.join();
    CloseLogFile();

    std::istringstream in(Contents());
    std::string text;
    ASSERT_TRUE(std::getline(in, text));
    EXPECT_EQ(text + "\n", kOpeningLine);
    // Threads may interleave, but each thread's own lines must appear as 0, 1, 2 and so on; next
    // holds the number expected from each.
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(in, text)) {
        if (text + "\n" == kClosingLine)
            break;
        int t = -1, i = -1;
        char tail[64] = {};
        ASSERT_EQ(sscanf(text.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << text;
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        ASSERT_EQ(i, next[t]) << "thread " << t << " lost or reordered a line";
        ASSERT_STREQ(tail, "................................");
        ++next[t];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_FALSE(std::getline(in, text)) << "text after the closing line: " << text;
}

TEST_F(LogFileTest, ClosingAndReopeningWhileThreadsWriteKeepsEveryLineWhole)
{
    constexpr int kThreads = 8;
    OpenLogFile(m_path.c_str(), false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &stop] {
            // The writers keep logging while the main thread closes and reopens, so entries that
            // fall in a closed gap are dropped.
            for (int i = 0; !stop.load(); ++i)
                LogPrintf("thread %d line %d end\n", t, i);
        });
    }
    // With the first open, 200 rounds give 201 openings, and with the final close 201 closings.
    for (int round = 0; round < 200; ++round) {
        CloseLogFile();
        OpenLogFile(m_path.c_str(), true);
    }
    CloseLogFile();
    // Taken while the writers still run, so the equal size after joining shows nothing was written
    // after the close.
    long long sizeAfterClose = FileSize();
    stop = true;
    for (std::thread& w : writers)
        w.join();
    // Nothing reaches the file once it is closed.
    EXPECT_EQ(FileSize(), sizeAfterClose);

    std::istringstream in(Contents());
    std::string text, last;
    int openings = 0, closings = 0;
    while (std::getline(in, text)) {
        last = text + "\n";
        if (last == kOpeningLine) {
            ++openings;
            // Openings and closings must alternate, each opening one ahead of the closings before
            // it.
            EXPECT_EQ(openings, closings + 1);
            continue;
        }
        if (last == kClosingLine) {
            ++closings;
            EXPECT_EQ(openings, closings);
            continue;
        }
        int t = -1, i = -1;
        char tail[8] = {};
        ASSERT_EQ(sscanf(text.c_str(), "thread %d line %d %7s", &t, &i, tail), 3) << text;
        ASSERT_STREQ(tail, "end") << text;
    }
    EXPECT_EQ(openings, 201);
    EXPECT_EQ(closings, 201);
    EXPECT_EQ(last, kClosingLine);
}
