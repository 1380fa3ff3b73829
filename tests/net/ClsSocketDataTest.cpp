/*
 * Tests a buffered data socket against a raw loopback peer that the test drives directly. Each
 * test builds a DataPair, starts one receive or send, then writes to or drains the peer side. It
 * then runs the event loop with PumpSockets or RunPass until the socket's recorded callbacks in
 * received or sent show the outcome. In timed tests a FakeClock is declared first, and Advance
 * moves time to just short of or just past the inactivity limit. Receive modes are checked from
 * one table; left-over bytes, whole-block sends, the time limit and CloseAndReset have their own
 * tests.
 */
#include "NetTestSupport.h"

#include "net/ClsSocketData.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Our buffered socket connected to a raw loopback peer that the test controls.
struct DataPair {
    // Records each completion into the connected, received and sent vectors that the assertions
    // read.
    RecordingDataSocket socket;
    int peer = -1;
    int listener = -1;

    DataPair()
    {
        // Passed as an lvalue to RawListen, and its value afterwards is the port that Connect
        // targets.
        uint16_t port = 0;
        listener = RawListen(AF_INET, SOCK_STREAM, port);
        // On any setup failure the constructor returns early with peer still -1, so Ready() is
        // false and each test's ASSERT_TRUE(pair.Ready()) stops it.
        if (listener < 0 || !socket.Open(false, true, true, false))
            return;
        socket.Connect("127.0.0.1", port, 10000);
        // The connect finishes inside the event loop. The loop is pumped until a connect result is
        // recorded, and only then is the connection accepted on the raw side.
        PumpSockets([&] { return !socket.connected.empty(); });
        peer = RawAccept(listener);
    }
    ~DataPair()
    {
        // EndPeer may already have closed peer and set it to -1, so the destructor does not close
        // it twice.
        if (peer >= 0)
            close(peer);
        if (listener >= 0)
            close(listener);
    }
    // Ready needs exactly one connect result, and that result must be 0. A second result or a
    // nonzero code both count as not ready.
    bool Ready() const { return peer >= 0 && socket.connected == std::vector<int32_t>{0}; }

    // Sends data from the peer, whole or one byte at a time, and lets our socket read
    // each piece before the next is written.
    void Feed(const std::string& data, bool oneByteAtATime)
    {
        size_t offset = 0;
        while (offset < data.size()) {
            size_t piece = oneByteAtATime ? 1 : data.size() - offset;
            // MSG_DONTWAIT lets a full buffer return n <= 0 without blocking, and the loop then
            // pumps and retries from the same offset. MSG_NOSIGNAL keeps a closed socket from
            // raising SIGPIPE.
            ssize_t n = send(peer, data.data() + offset, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                offset += static_cast<size_t>(n);
            size_t before = socket.received.size();
            // Waits until our socket has read everything pending, or until a receive completed.
            // The 5000 argument bounds the wait for a stalled case. An empty data string skips the
            // loop entirely.
            PumpSockets([&] { return PendingBytes(socket.Handle()) == 0 || socket.received.size() > before; }, 5000);
        }
    }
    void EndPeer(bool abort)
    {
        // Aborts maps to RawAbort and Closes to a plain close. peer is then set to -1 so the
        // destructor skips it.
        if (abort)
            RawAbort(peer);
        else
            close(peer);
        peer = -1;
    }
};

enum class Mode { Exact, Until, Line, Available, Some };
enum class PeerEnd { StaysOpen, Closes, Aborts, GoesSilent };

struct ReceiveCase {
    const char* name;
    Mode mode;
    int64_t parameter; // exact count, some capacity, until maximum
    std::string peerSends;
    bool oneByteAtATime;
    PeerEnd end;
    // Whether the receive callback should report success. expected holds the bytes it carries even
    // on failure, that is, whatever arrived before the end.
    bool success;
    std::string expected;
};

std::string Repeated(size_t n)
{
    // Bytes cycle through 'a'..'z', so Repeated(28) is "abcdefghijklmnopqrstuvwxyzab". A dropped
    // or shifted byte then shows up in a comparison.
    std::string text(n, 0);
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// Only the characters are used. The length (4 or 2) is passed beside each pointer, so the
// terminating NUL never counts as part of the delimiter.
const char kHeadEnd[] = "\r\n\r\n";
const char kLineEnd[] = "\r\n";
// The longest line a line receive holds, delimiter included.
constexpr size_t kLineBound = 65536;

} // namespace

TEST(ClsSocketDataTest, ReceiveModesOverRealSockets)
{
    const std::string big = Repeated(200 * 1024);
    // Failing cases still deliver data. For "delimiter past the maximum", the maximum 8 cuts the
    // bytes to "01234567". For "line past the bound", exactly kLineBound bytes of the 200 KiB text
    // come back. A clean close before any byte with Some succeeds with an empty result.
    const ReceiveCase cases[] = {
        {"exact at once", Mode::Exact, 10, "0123456789ABC", false, PeerEnd::StaysOpen, true, "0123456789"},
        {"exact one byte at a time", Mode::Exact, 10, "0123456789", true, PeerEnd::StaysOpen, true, "0123456789"},
        {"exact, peer stops halfway", Mode::Exact, 100, std::string(50, 'h'), false, PeerEnd::GoesSilent, false,
         std::string(50, 'h')},
        {"exact, peer closes halfway", Mode::Exact, 100, std::string(50, 'c'), false, PeerEnd::Closes, false,
         std::string(50, 'c')},
        {"until delimiter at once", Mode::Until, 1 << 20, "HEAD\r\nX: 1\r\n\r\nBODY", false, PeerEnd::StaysOpen, true,
         "HEAD\r\nX: 1"},
        {"delimiter split over pieces", Mode::Until, 1 << 20, "GET / HTTP/1.1\r\n\r\n", true, PeerEnd::StaysOpen,
         true, "GET / HTTP/1.1"},
        {"delimiter past the maximum", Mode::Until, 8, "0123456789\r\n\r\n", false, PeerEnd::StaysOpen, false,
         "01234567"},
        {"delimiter, peer stops halfway", Mode::Until, 1 << 20, "HEAD\r\n", true, PeerEnd::GoesSilent, false,
         "HEAD\r\n"},
        {"line", Mode::Line, 0, "250 OK\r\nrest", false, PeerEnd::StaysOpen, true, "250 OK"},
        {"line filling the bound", Mode::Line, 0, Repeated(kLineBound - 2) + "\r\n", false, PeerEnd::StaysOpen, true,
         Repeated(kLineBound - 2)},
        {"line past the bound", Mode::Line, 0, big, false, PeerEnd::StaysOpen, false, big.substr(0, kLineBound)},
        {"until close, clean", Mode::Available, 0, big, false, PeerEnd::Closes, true, big},
        {"until close, aborted", Mode::Available, 0, "partial", false, PeerEnd::Aborts, false, "partial"},
        {"first bytes", Mode::Some, 64, "abc", false, PeerEnd::StaysOpen, true, "abc"},
        {"first bytes, clean close before any", Mode::Some, 64, "", false, PeerEnd::Closes, true, ""},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock and socket pair per case, so no completion or left-over carries from one
        // case to the next.
        FakeClock clock;
        DataPair pair;
        ASSERT_TRUE(pair.Ready());
        // Exact and Some write into caller memory held here. The other modes set freeReceived on
        // the recording socket before starting.
        std::unique_ptr<char[]> own;
        bool started = false;
        switch (c.mode) {
        case Mode::Exact:
            own.reset(new char[c.parameter]);
            started = pair.socket.ReceiveExact(own.get(), c.parameter);
            break;
        case Mode::Until:
            pair.socket.freeReceived = true;
            started = pair.socket.ReceiveUntil(kHeadEnd, 4, c.parameter);
            break;
        case Mode::Line:
            pair.socket.freeReceived = true;
            started = pair.socket.ReceiveLine(kLineEnd, 2);
            break;
        case Mode::Available:
            pair.socket.freeReceived = true;
            started = pair.socket.ReceiveAvailable();
            break;
        case Mode::Some:
            own.reset(new char[c.parameter]);
            started = pair.socket.ReceiveSome(own.get(), c.parameter);
            break;
        }
        // Every start must succeed and leave IsReceiving true before the peer has sent anything.
        EXPECT_TRUE(started);
        EXPECT_TRUE(pair.socket.IsReceiving());
        pair.Feed(c.peerSends, c.oneByteAtATime);
        switch (c.end) {
        case PeerEnd::StaysOpen:
            break;
        case PeerEnd::Closes:
        case PeerEnd::Aborts:
            pair.EndPeer(c.end == PeerEnd::Aborts);
            // After a close or reset, the loop is pumped until the single completion is recorded.
            PumpSockets([&] { return !pair.socket.received.empty(); });
            break;
        case PeerEnd::GoesSilent:
            // One pass first shows nothing completed while the peer is quiet. Advancing 60001 and
            // running another pass ends the receive with failure and the bytes gathered so far,
            // for example 50 of the 100 asked.
            RunPass();
            EXPECT_TRUE(pair.socket.received.empty());
            clock.Advance(60001);
            RunPass();
            break;
        }
        // Exactly one completion per case. Sizes are compared before content, and IsReceiving must
        // be false afterwards.
        ASSERT_EQ(pair.socket.received.size(), 1u);
        EXPECT_EQ(pair.socket.received[0].success, c.success);
        EXPECT_EQ(pair.socket.received[0].bytes.size(), c.expected.size());
        EXPECT_TRUE(pair.socket.received[0].bytes == c.expected);
        EXPECT_FALSE(pair.socket.IsReceiving());
    }
}

TEST(ClsSocketDataTest, LeftOverAfterDelimiterServesTheNextReceive)
{
    DataPair pair;
    ASSERT_TRUE(pair.Ready());
    pair.socket.freeReceived = true;
    ASSERT_TRUE(pair.socket.ReceiveUntil(kHeadEnd, 4, 4096));
    // The Until receive completes at the delimiter. The five bytes "hello" after it stay in the
    // socket as left-over, which LeftOverLength reports.
    pair.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false);
    ASSERT_EQ(pair.socket.received.size(), 1u);
    EXPECT_EQ(pair.socket.received[0].bytes, "HTTP/1.1 200 OK\r\nContent-Length: 5");
    EXPECT_EQ(pair.socket.LeftOverLength(), 5);

    // Served from the left-over at once, without reading the socket.
    pair.socket.freeReceived = false;
    char body[5];
    // ReceiveExact completes inside the call: received already has two entries without any pump,
    // and no read step is scheduled.
    EXPECT_TRUE(pair.socket.ReceiveExact(body, 5));
    ASSERT_EQ(pair.socket.received.size(), 2u);
    EXPECT_TRUE(pair.socket.received[1].success);
    EXPECT_EQ(pair.socket.received[1].bytes, "hello");
    EXPECT_FALSE(pair.socket.HasReadStep());
    EXPECT_EQ(pair.socket.LeftOverLength(), 0);

    // A left-over longer than the next receive keeps the rest for the one after.
    pair.socket.freeReceived = true;
    ASSERT_TRUE(pair.socket.ReceiveLine("\n", 1));
    // The first line receive was started before the data arrived and completes with "one", leaving
    // "two\nthree\n" over. The next two receives are served from that left-over with no Feed in
    // between.
    pair.Feed("one\ntwo\nthree\n", false);
    ASSERT_TRUE(pair.socket.ReceiveLine("\n", 1));
    ASSERT_TRUE(pair.socket.ReceiveLine("\n", 1));
    ASSERT_EQ(pair.socket.received.size(), 5u);
    EXPECT_EQ(pair.socket.received[2].bytes, "one");
    EXPECT_EQ(pair.socket.received[3].bytes, "two");
    EXPECT_EQ(pair.socket.received[4].bytes, "three");
}

TEST(ClsSocketDataTest, SendsWholeBlocksAndRefusesOverlap)
{
    DataPair pair;
    ASSERT_TRUE(pair.Ready());

    // A sized send of 0 bytes reports success at once.
    EXPECT_TRUE(pair.socket.SendData(nullptr, 0));
    ASSERT_EQ(pair.socket.sent.size(), 1u);
    EXPECT_TRUE(pair.socket.sent[0].success);
    EXPECT_TRUE(pair.socket.sent[0].bytes.empty());
    EXPECT_FALSE(pair.socket.SendData(nullptr, 3)) << "no data";

    // A block larger than the socket buffers goes out in pieces; a second send while it
    // runs is refused.
    const std::string block = Repeated(4 << 20);
    EXPECT_TRUE(pair.socket.SendData(block.data(), static_cast<int64_t>(block.size())));
    EXPECT_TRUE(pair.socket.IsSending());
    EXPECT_FALSE(pair.socket.SendData("x", 1));
    std::string arrived;
    char chunk[65536];
    // Each turn reads whatever the peer has without blocking (poll with timeout 0), then runs a
    // pass so the socket can write its next piece into the freed space.
    while (arrived.size() < block.size()) {
        pollfd wait{pair.peer, POLLIN, 0};
        if (poll(&wait, 1, 0) == 1) {
            ssize_t n = read(pair.peer, chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            arrived.append(chunk, static_cast<size_t>(n));
        }
        RunPass();
    }
    // The completion may need more passes after the last byte has reached the peer.
    ASSERT_TRUE(PumpSockets([&] { return pair.socket.sent.size() == 2; }));
    EXPECT_TRUE(pair.socket.sent[1].success);
    EXPECT_EQ(pair.socket.sent[1].bytes.size(), block.size());
    EXPECT_TRUE(arrived == block);
    EXPECT_FALSE(pair.socket.IsSending());
}

TEST(ClsSocketDataTest, SendToAPeerThatStopsReadingFailsAfterTheLimit)
{
    FakeClock clock;
    DataPair pair;
    ASSERT_TRUE(pair.Ready());
    // The peer never reads 16 MiB, so the buffers fill and the send stalls. At 59999 nothing is
    // reported; after 2 more (60001 in all) the send fails with a partial count between 0 and the
    // block size.
    const std::string block = Repeated(16 << 20);
    EXPECT_TRUE(pair.socket.SendData(block.data(), static_cast<int64_t>(block.size())));
    RunPass();
    EXPECT_TRUE(pair.socket.sent.empty());
    clock.Advance(59999);
    RunPass();
    EXPECT_TRUE(pair.socket.sent.empty());
    clock.Advance(2);
    RunPass();
    ASSERT_EQ(pair.socket.sent.size(), 1u);
    EXPECT_FALSE(pair.socket.sent[0].success);
    EXPECT_GT(pair.socket.sent[0].bytes.size(), 0u);
    EXPECT_LT(pair.socket.sent[0].bytes.size(), block.size());
}

TEST(ClsSocketDataTest, ProgressEveryFiftySecondsNeverTimesOut)
{
    FakeClock clock;
    DataPair pair;
    ASSERT_TRUE(pair.Ready());
    char buffer[3];
    ASSERT_TRUE(pair.socket.ReceiveExact(buffer, 3));
    for (char byte : std::string("xyz")) {
        // Every gap is 50000, under the 60000 limit, and one byte arrives between advances. So
        // 150000 in all passes without a timeout, and the receive completes with "xyz".
        clock.Advance(50000);
        RunPass();
        ASSERT_TRUE(pair.socket.received.empty());
        pair.Feed(std::string(1, byte), true);
    }
    ASSERT_EQ(pair.socket.received.size(), 1u);
    EXPECT_TRUE(pair.socket.received[0].success);
    EXPECT_EQ(pair.socket.received[0].bytes, "xyz");
}

TEST(ClsSocketDataTest, CloseAndResetEndsTransfersSilently)
{
    DataPair pair;
    ASSERT_TRUE(pair.Ready());
    ASSERT_TRUE(pair.socket.ReceiveAvailable());
    pair.Feed("some bytes", false);
    // The receive is running and has bytes in hand when CloseAndReset runs, yet no completion is
    // recorded.
    pair.socket.CloseAndReset();
    EXPECT_FALSE(pair.socket.IsReceiving());
    EXPECT_FALSE(pair.socket.HasHandle());
    EXPECT_TRUE(pair.socket.received.empty());
    // After the reset, starts are refused: ReceiveSome without a handle, an empty delimiter, and a
    // maximum of 1 below the 2-byte delimiter.
    EXPECT_FALSE(pair.socket.ReceiveSome(nullptr, 4));
    EXPECT_FALSE(pair.socket.ReceiveUntil("", 0, 10));
    EXPECT_FALSE(pair.socket.ReceiveUntil("\r\n", 2, 1)) << "maximum below the delimiter";
}
