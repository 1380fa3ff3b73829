/*
 * Tests ClsFileDownloader against the local test server from HttpTestFixture. Each test queues
 * downloads with a RecordingDownloadTarget, then pumps sockets until the expected number of
 * reports has arrived. It then checks the files on disk, how many channels are busy and the
 * requests and connections the server recorded. The fixture creates a fresh temporary folder for
 * each test and removes it afterwards, so destinations never collide between tests. Settle runs
 * extra pump rounds after the wait so that a late duplicate report would show up before the counts
 * are checked.
 */
#include "HttpTestFixture.h"

#include "foundation/MediaScramble.h"
#include "net/ClsFileDownloader.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// One OnFileDownloaded call, copied into std::string so it can be compared after the callback
// returns.
struct DownloadReport {
    bool success;
    std::string text;
};

// Records every report in arrival order. The after hook runs once the report is already in
// reports, so reports.size() inside the hook counts the current report too.
class RecordingDownloadTarget : public ClsFileDownloaderTarget {
public:
    std::vector<DownloadReport> reports;
    // Empty by default, in which case reports are only recorded. Tests set it to act from inside
    // the downloader's callback.
    std::function<void(const DownloadReport&)> after;
    void OnFileDownloaded(bool success, const ClsString& text) override
    {
        reports.push_back({success, Str(text)});
        if (after)
            after(reports.back());
    }
    // Returns the first report with matching text, or nullptr. The pointer is invalidated if
    // reports grows afterwards.
    const DownloadReport* Find(const std::string& text) const
    {
        for (const DownloadReport& report : reports) {
            if (report.text == text)
                return &report;
        }
        return nullptr;
    }
};

class FileDownloaderTest : public HttpServerTest {
protected:
    void SetUp() override
    {
        HttpServerTest::SetUp();
        // mkdtemp rewrites the trailing X characters in place, so pattern holds the created path
        // afterwards. The ASSERT stops SetUp if creation failed.
        char pattern[] = "/tmp/lumenary-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps teardown from throwing when the folder is already gone or
        // cannot be fully removed.
        std::filesystem::remove_all(m_folder, ignored);
        HttpServerTest::TearDown();
    }
    // Names containing slashes point into subfolders that the tests never create. The
    // scrambled-file test expects success there, so the downloader must create them.
    std::string File(const std::string& name) const { return m_folder + "/" + name; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Yields an empty string when the file cannot be opened, so a missing file compares
        // unequal to any expected content.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // Counts channels that are not idle by probing every index below kChannelCount.
    int BusyChannels(const ClsFileDownloader& downloader) const
    {
        int busy = 0;
        for (int i = 0; i < ClsFileDownloader::kChannelCount; ++i)
            busy += !downloader.IsChannelIdle(i);
        return busy;
    }
    // Lets pending closes and stray events run.
    static void Settle()
    {
        // The predicate never holds, so each of the ten rounds runs for its full limit.
        for (int i = 0; i < 10; ++i)
            PumpSockets([] { return false; }, 5);
    }

    std::string m_folder;
};

// Six distinct hosts with held replies: five channels fill and the sixth download waits in the
// queue until one finishes.
TEST_F(FileDownloaderTest, SixHostsUseFiveChannelsAndTheSixthWaits)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "file", "hold_ms": 150})", "", true));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    const char* hosts[] = {"a.test", "b.test", "c.test", "d.test", "e.test", "f.test"};
    for (const char* host : hosts)
        EXPECT_TRUE(downloader.Download(&target, host, "/file", File(host).c_str(), false, nullptr, false));
    // Checked straight after the Download calls and before any pumping, so no channel has had a
    // chance to finish yet.
    EXPECT_EQ(BusyChannels(downloader), 5);
    EXPECT_EQ(downloader.QueuedCount(), 1u);
    // The long limit covers the queued download, which can only start after a held reply
    // completes.
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 6; }, 20000));
    for (const char* host : hosts) {
        const DownloadReport* report = target.Find(File(host));
        ASSERT_NE(report, nullptr) << host;
        EXPECT_TRUE(report->success);
        EXPECT_EQ(Read(File(host)), "file");
    }
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 6u);
    // The path is sent as the target of an https address on the default port.
    EXPECT_EQ(requests.back().Header("Host"), "f.test");
    // Six connections, one per host, so a channel is never reused across hosts.
    EXPECT_EQ(Server().Connections(), 6);
}

// Ten downloads to one host: five start at once, and each channel that finishes takes the next
// queued path. That gives ten requests over five connections.
TEST_F(FileDownloaderTest, FinishedChannelTakesTheNextDownloadForItsHostOnItsConnection)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "same host", "hold_ms": 50})", "", true));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    for (int i = 0; i < 10; ++i)
        downloader.Download(&target, "a.test", ("/f" + std::to_string(i)).c_str(), File("f" + std::to_string(i)).c_str(),
                            false, nullptr, false);
    EXPECT_EQ(BusyChannels(downloader), 5);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 10; }, 20000));
    EXPECT_EQ(Server().Requests().size(), 10u);
    EXPECT_EQ(Server().Connections(), 5);

    // Two at once take two idle channels, each with a new connection.
    Settle();
    // Clears the recorded requests so the next Requests() call returns only the two new ones.
    Server().Clear();
    target.reports.clear();
    downloader.Download(&target, "a.test", "/g1", File("g1").c_str(), false, nullptr, false);
    downloader.Download(&target, "a.test", "/g2", File("g2").c_str(), false, nullptr, false);
    EXPECT_EQ(BusyChannels(downloader), 2);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 2; }));
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

// Seven normal downloads fill five channels and queue n5 and n6; the urgent one is then queued
// ahead of both.
TEST_F(FileDownloaderTest, UrgentDownloadOvertakesQueuedOnesButNotRunningOnes)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x", "hold_ms": 100})", "", true));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    // What runs when the second result arrives: the first channel to finish has taken
    // the next download by then.
    std::vector<std::string> runningAtSecond;
    // Snapshots every running destination at the moment the second report arrives.
    target.after = [&](const DownloadReport&) {
        if (target.reports.size() != 2)
            return;
        for (int i = 0; i < ClsFileDownloader::kChannelCount; ++i) {
            if (!downloader.IsChannelIdle(i))
                runningAtSecond.push_back(Str(downloader.ChannelDestination(i)));
        }
    };
    for (int i = 0; i < 7; ++i)
        downloader.Download(&target, "a.test", ("/n" + std::to_string(i)).c_str(), File("n" + std::to_string(i)).c_str(),
                            false, nullptr, false);
    downloader.Download(&target, "a.test", "/urgent", File("urgent").c_str(), false, nullptr, true);
    // Three queued: n5, n6 and urgent.
    EXPECT_EQ(downloader.QueuedCount(), 3u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Str(downloader.ChannelDestination(i)), File("n" + std::to_string(i)));
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 8; }, 20000));
    // By the second report, the channel that finished first has taken urgent rather than n5.
    EXPECT_NE(std::find(runningAtSecond.begin(), runningAtSecond.end(), File("urgent")), runningAtSecond.end());
    // n5 is absent, so the channel behind the second report has not yet taken its next download
    // while its report runs.
    EXPECT_EQ(std::find(runningAtSecond.begin(), runningAtSecond.end(), File("n5")), runningAtSecond.end());
    EXPECT_EQ(target.reports.size(), 8u);
}

// Three failure modes, each run with a fresh downloader and target: an error status, a connection
// aborted after 1000 of 100000 body bytes, and a non-numeric Content-Length.
TEST_F(FileDownloaderTest, FailuresLeaveNoFileAndReportOnce)
{
    const struct {
        const char* name;
        const char* reply;
    } cases[] = {
        {"404", R"({"status": 404, "reason": "Not Found", "body": "no such file"})"},
        {"lost", R"({"status": 200, "pattern": 100000, "close": "abort", "abort_after": 1000})"},
        {"malformed", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "close": "clean"})"},
    };
    for (const auto& c : cases) {
        // Labels any failing assertion with the case name.
        SCOPED_TRACE(c.name);
        Server().Clear();
        ASSERT_TRUE(Server().Reply(c.reply));
        ClsFileDownloader downloader;
        RecordingDownloadTarget target;
        std::string destination = File(std::string("failed-") + c.name);
        downloader.Download(&target, "127.0.0.1", "/missing", destination.c_str(), false, nullptr, false);
        ASSERT_TRUE(PumpSockets([&] { return !target.reports.empty(); }));
        // Gives a second report for the same failure a chance to arrive before the count is
        // checked.
        Settle();
        ASSERT_EQ(target.reports.size(), 1u);
        EXPECT_FALSE(target.reports[0].success);
        EXPECT_EQ(target.reports[0].text, destination);
        // Even the aborted case, which received part of the body, must leave no file behind.
        EXPECT_FALSE(Exists(destination));
    }
}

TEST_F(FileDownloaderTest, RefusedConnectionIsReportedOnce)
{
    // Points the client at a free loopback port where nothing listens, so every connect is
    // refused.
    SetHttpPorts(FreeLoopbackPort(), 0);
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    downloader.Download(&target, "127.0.0.1", "/x", File("x").c_str(), false, nullptr, false);
    downloader.Download(&target, "127.0.0.1", "/y", File("y").c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 2; }));
    Settle();
    EXPECT_EQ(target.reports.size(), 2u);
    EXPECT_FALSE(target.reports[0].success);
    EXPECT_FALSE(target.reports[1].success);
}

TEST_F(FileDownloaderTest, ScrambledFileHoldsEveryByteXoredWithTheSharedKey)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 70000})"));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    std::string destination = File("songs/42/track.mp3");
    // The fifth argument requests scrambled storage. The destination lies in folders that do not
    // exist yet.
    downloader.Download(&target, "127.0.0.1", "/audio", destination.c_str(), true, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return !target.reports.empty(); }));
    ASSERT_TRUE(target.reports[0].success);
    std::string stored = Read(destination);
    // The size must match exactly, so scrambling adds no header or padding.
    ASSERT_EQ(stored.size(), 70000u);
    for (size_t i = 0; i < stored.size(); ++i) {
        // Each stored byte i must equal PatternByte(i) XOR kMediaScrambleKey.
        ASSERT_EQ(static_cast<uint8_t>(stored[i]), PatternByte(i) ^ kMediaScrambleKey) << i;
    }
}

TEST_F(FileDownloaderTest, BodyWithoutDestinationAndRequestDetails)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "[{\"filename\": \"a\"}]"})"));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "signed"})"));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "spaced"})"));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    ClsList<ClsHttpPair> headers;
    headers.Append(ClsHttpPair{"Range", "bytes=0-"});
    headers.Append(ClsHttpPair{"X-Client", "lumenary"});
    // With an empty destination, the report's text carries the response body instead of a path.
    // The header list is sent along with the request.
    downloader.Download(&target, "127.0.0.1", "/songFiles?id=7", "", false, &headers, false);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 1; }));
    EXPECT_TRUE(target.reports[0].success);
    EXPECT_EQ(target.reports[0].text, "[{\"filename\": \"a\"}]");
    // A signed address goes out exactly as given; a plain path is encoded.
    downloader.Download(&target, "127.0.0.1", "/media/a%2Fb.mp3?X-Amz-Signature=ab%2Bcd%3D&X-Amz-Date=20240101T000000Z",
                        File("signed").c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 2; }));
    downloader.Download(&target, "127.0.0.1", "/with space.mp3", File("spaced").c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 3; }));
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/songFiles?id=7");
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-");
    EXPECT_EQ(requests[0].Header("X-Client"), "lumenary");
    EXPECT_EQ(requests[1].target, "/media/a%2Fb.mp3?X-Amz-Signature=ab%2Bcd%3D&X-Amz-Date=20240101T000000Z");
    // The space in the plain path goes out as %20, and the downloaded body is still written to the
    // destination.
    EXPECT_EQ(requests[2].target, "/with%20space.mp3");
    EXPECT_EQ(Read(File("spaced")), "spaced");
}

// Target cancels all of its own drop/ downloads, both running and queued. The other target's
// drop/other download and target's keep/1 must still report.
TEST_F(FileDownloaderTest, CancelByPrefixDropsQueuedAndRunningDownloads)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x", "hold_ms": 100})", "", true));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target, other;
    for (int i = 0; i < 7; ++i)
        downloader.Download(&target, "a.test", "/f", File("drop/" + std::to_string(i)).c_str(), false, nullptr, false);
    downloader.Download(&other, "a.test", "/f", File("drop/other").c_str(), false, nullptr, false);
    downloader.Download(&target, "a.test", "/f", File("keep/1").c_str(), false, nullptr, false);
    downloader.Cancel(&target, "");
    // The prefix matches destinations by leading text, and it only applies to downloads started
    // for &target.
    downloader.Cancel(&target, File("drop/").c_str());
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 1 && other.reports.size() == 1; }, 20000));
    Settle();
    ASSERT_EQ(target.reports.size(), 1u);
    EXPECT_EQ(target.reports[0].text, File("keep/1"));
    EXPECT_EQ(other.reports[0].text, File("drop/other"));
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(Exists(File("drop/" + std::to_string(i))));
}

TEST_F(FileDownloaderTest, CancelFromInsideTheReportAndQueueTheNext)
{
    // The second download runs on another channel: it is held so that it is still under
    // way when the first one's report cancels it.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x", "hold_ms": 2000})", "/second", true));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x"})", "", true));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    target.after = [&](const DownloadReport& report) {
        if (report.text == File("first")) {
            // File("") is the folder plus a slash, so the prefix matches every destination of this
            // target, including the still-running second download.
            downloader.Cancel(&target, File("").c_str());
            // Queued from inside the callback. It must start and report even though the Cancel
            // call just ran.
            downloader.Download(&target, "127.0.0.1", "/next", File("next").c_str(), false, nullptr, false);
        }
    };
    downloader.Download(&target, "127.0.0.1", "/first", File("first").c_str(), false, nullptr, false);
    downloader.Download(&target, "127.0.0.1", "/second", File("second").c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() >= 2; }));
    Settle();
    // Exactly first and next report; the cancelled second download sends nothing.
    ASSERT_EQ(target.reports.size(), 2u);
    EXPECT_EQ(target.reports[1].text, File("next"));
    EXPECT_TRUE(target.reports[1].success);
    EXPECT_FALSE(Exists(File("second")));
}

// The target is deleted while its download is running. The download still finishes and writes its
// file.
TEST_F(FileDownloaderTest, TargetDestroyedWhileItsDownloadRuns)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "orphan", "hold_ms": 100})"));
    ClsFileDownloader downloader;
    auto* target = new RecordingDownloadTarget;
    downloader.Download(target, "127.0.0.1", "/orphan", File("orphan").c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return Server().Requests().size() == 1; }));
    delete target; // a call to it now would touch freed memory
    // The channel becoming idle marks the end, since no report can be observed anymore.
    ASSERT_TRUE(PumpSockets([&] { return downloader.IsChannelIdle(0); }));
    EXPECT_EQ(Read(File("orphan")), "orphan");
}

TEST_F(FileDownloaderTest, FailedWriteRemovesTheDestination)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "content"})"));
    ClsFileDownloader downloader;
    RecordingDownloadTarget target;
    // A plain file sits where a folder is needed, so the destination under it cannot be created.
    std::ofstream(File("plain-file")) << "in the way";
    std::string destination = File("plain-file/inside");
    downloader.Download(&target, "127.0.0.1", "/x", destination.c_str(), false, nullptr, false);
    ASSERT_TRUE(PumpSockets([&] { return !target.reports.empty(); }));
    EXPECT_FALSE(target.reports[0].success);
    EXPECT_EQ(target.reports[0].text, destination);
    EXPECT_FALSE(Exists(destination));
}

} // namespace
