/*
 * Tests streamed HTTP on a ClsSocketHttp connection. The response body reaches RecordingHttpTarget
 * in pieces no larger than the configured pieceSize instead of as one block. An upload body is
 * pulled from the target's readBody callback. Each test connects with the fixture's Connect,
 * starts SendStreamingRequest with a ClsSocketHttpStreamLimits, and pumps until a "finished"
 * event. It then checks the target's event kinds, streamed bytes and largestPiece, plus the
 * server's recorded requests. Framing kinds, keep-alive, size limits, malformed chunked bodies,
 * cancelling, refusals by the target and argument checks each have a test.
 */
#include "HttpTestFixture.h"

#include <cstring>
#include <openssl/sha.h>

namespace {

using HttpStreamTest = HttpServerTest;

std::string Sha256Hex(const std::string& data)
{
    // The 32-byte digest becomes 64 lowercase hex digits. Each snprintf writes two digits and a
    // NUL that the next call overwrites, so only the final NUL ends the string. The result is
    // compared with the server's bodySha256.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Defaults are 64 KiB pieces, a body maximum of -1 and a 64 KiB head maximum. -1 is accepted as
// the body maximum while -2 is refused by the refusal test.
ClsSocketHttpStreamLimits Limits(int64_t piece = 65536, int64_t body = -1, int64_t head = 65536)
{
    ClsSocketHttpStreamLimits limits;
    limits.pieceSize = piece;
    limits.maximumBody = body;
    limits.maximumHead = head;
    return limits;
}

// Starts a streamed GET and runs it to its end.
bool StreamGet(ClsSocketHttp& connection, RecordingHttpTarget& target, const ClsSocketHttpStreamLimits& limits,
               const char* path = "/stream")
{
    // Counts earlier "finished" events first, so only a new one ends the wait. Returns false if
    // the start is refused or nothing finishes within the bound.
    int finished = target.Count("finished");
    if (!connection.SendStreamingRequest(HttpServerTest::Get(path), 0, limits))
        return false;
    return PumpSockets([&] { return target.Count("finished") > finished; }, 30000);
}

TEST_F(HttpStreamTest, StreamedDownloadsDeliverTheBodyInBoundedPieces)
{
    const struct {
        const char* name;
        const char* reply;
        bool secure;
        bool success;
        size_t length;
    } cases[] = {
        {"sized", R"({"status": 200, "pattern": 3000000})", true, true, 3000000},
        {"chunked with trailers", R"({"status": 200, "pattern": 1000000, "chunked": 100000, "chunk_ext": ";e=1", "trailers": [["X-Check", "ok"]]})",
         true, true, 1000000},
        {"chunked, no trailers", R"({"status": 200, "pattern": 70000, "chunked": 65536})", true, true, 70000},
        {"until a clean close", R"({"status": 200, "pattern": 500000, "content_length": false, "close": "clean"})", true,
         true, 500000},
        {"until a clean close, plain", R"({"status": 200, "pattern": 500000, "content_length": false, "close": "clean"})",
         false, true, 500000},
        {"until a reset", R"({"status": 200, "pattern": 500000, "content_length": false, "close": "abort", "abort_after": 200000})",
         true, false, 0},
        {"empty", R"({"status": 204})", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Server().Reply(c.reply));
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        int begun = 0;
        // Called once per response with its head. Returning true for any 2xx lets the body stream,
        // including the empty 204.
        target.beginBody = [&](const ClsHttpResponse& response) {
            ++begun;
            return response.status / 100 == 2;
        };
        ASSERT_TRUE(Connect(connection, target, c.secure));
        ASSERT_TRUE(StreamGet(connection, target, Limits(65536)));
        EXPECT_EQ(begun, 1);
        const HttpEvent* response = target.Last("response");
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->success, c.success);
        EXPECT_EQ(response->body, ""); // streamed: no body block
        // Every piece handed to writeBody stays within the 65536 pieceSize, even for the
        // 3000000-byte body.
        EXPECT_LE(target.largestPiece, 65536);
        EXPECT_EQ(target.Count("response"), 1);
        EXPECT_FALSE(connection.IsStreaming());
        if (c.success) {
            EXPECT_EQ(target.streamed.size(), c.length);
            EXPECT_TRUE(target.streamed == PatternText(c.length));
        }
    }
}

TEST_F(HttpStreamTest, KeptAliveAfterASizedStream)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 10000})"));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 20000, "chunked": 3000})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(StreamGet(connection, target, Limits(4096)));
    ASSERT_TRUE(StreamGet(connection, target, Limits(4096)));
    // Two streams run back to back on one connection. The second starts only after the first has
    // finished, and both bodies arrive in order.
    EXPECT_EQ(target.Kinds(), "connected sent response finished sent response finished");
    EXPECT_TRUE(target.streamed == PatternText(10000) + PatternText(20000));
    EXPECT_LE(target.largestPiece, 4096);
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Same connection id on the server: the connection stayed open after the first stream and
    // carried the second.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(HttpStreamTest, StreamedUploadPullsTheBodyPieceByPiece)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 201, "body": "stored"})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    const int64_t size = 1 << 20;
    std::string sent;
    std::vector<int64_t> capacities;
    // Fewer bytes than asked for: the rest is asked for again.
    target.readBody = [&](void* buffer, int64_t capacity, int64_t& produced) {
        capacities.push_back(capacity);
        // Gives at most 1000 bytes even when more fit, filled with the pattern at the running
        // offset so the server's hash can be checked against sent.
        produced = std::min<int64_t>(capacity, 1000);
        for (int64_t i = 0; i < produced; ++i)
            static_cast<char*>(buffer)[i] = static_cast<char>(PatternByte(sent.size() + i));
        sent.append(static_cast<char*>(buffer), static_cast<size_t>(produced));
        return true;
    };
    ClsHttpRequest request = Get("/upload", "PUT");
    // The declared Content-Length must match the size argument. A request declaring 11 with size
    // 10 is refused in the refusal test.
    request.AppendHeader("Content-Length", "1048576");
    ASSERT_TRUE(connection.SendStreamingRequest(request, size, Limits(4096)));
    ASSERT_TRUE(PumpSockets([&] { return target.Count("finished") == 1; }, 30000));
    EXPECT_EQ(target.Kinds(), "connected sent response finished");
    EXPECT_TRUE(target.Last("response")->success);
    EXPECT_EQ(target.streamed, "stored");
    EXPECT_EQ(static_cast<int64_t>(sent.size()), size);
    ASSERT_FALSE(capacities.empty());
    EXPECT_EQ(capacities.front(), 4096);
    // The first request for data asks for the full pieceSize of 4096. After 1048 full pieces of
    // 1000, 1048576 - 1048000 = 576 bytes remain, and that is the last capacity asked for.
    EXPECT_EQ(capacities.back(), size % 1000); // only what is still missing
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bodyLength, size);
    EXPECT_EQ(requests[0].bodySha256, Sha256Hex(sent));
    EXPECT_EQ(requests[0].Header("Content-Length"), "1048576");
}

TEST_F(HttpStreamTest, DeclaredLengthZeroSendsTheHeadAndReadsTheResponse)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "fine"})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    int reads = 0;
    // Counts any read. With a declared length of 0 the body is never requested, and the connection
    // itself sends Content-Length "0".
    target.readBody = [&](void*, int64_t, int64_t&) { return ++reads, false; };
    ASSERT_TRUE(connection.SendStreamingRequest(Get("/empty", "POST"), 0, Limits()));
    ASSERT_TRUE(PumpSockets([&] { return target.Count("finished") == 1; }));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(target.Kinds(), "connected sent response finished");
    EXPECT_EQ(target.streamed, "fine");
    EXPECT_EQ(Server().Requests().at(0).Header("Content-Length"), "0");
}

TEST_F(HttpStreamTest, LimitsAndMalformedBodiesFailTheStream)
{
    const struct {
        const char* name;
        std::string reply;
        ClsSocketHttpStreamLimits limits;
        bool begins;
        bool success;
    } cases[] = {
        {"sized above the maximum", R"({"status": 200, "pattern": 1001})", Limits(4096, 1000), false, false},
        {"sized at the maximum", R"({"status": 200, "pattern": 1000})", Limits(4096, 1000), true, true},
        {"chunk above the maximum", R"({"status": 200, "pattern": 1500, "chunked": 600})", Limits(4096, 1000), true, false},
        {"until close above the maximum", R"({"status": 200, "pattern": 1500, "content_length": false, "close": "clean"})",
         Limits(4096, 1000), true, false},
        {"head above the maximum", R"({"status": 200, "pattern": 10, "headers": [["X-Pad", ")" + std::string(200, 'p') + R"("]]})",
         Limits(4096, -1, 150), false, false},
        {"trailer without a colon", R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nbad trailer\r\n\r\n"})",
         Limits(), true, false},
        {"trailer section empty", R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"})",
         Limits(), true, true},
        {"trailers beyond the head limit",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: )" + std::string(100, 'a')
             + R"(\r\nB: )" + std::string(100, 'b') + R"(\r\n\r\n"})",
         Limits(4096, -1, 150), true, false},
        {"bad chunk end", R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n"})",
         Limits(), true, false},
        {"seventeen interim answers", R"({"interim": ["HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n"], "status": 200, "body": "x"})",
         Limits(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server().Clear();
        ASSERT_TRUE(Server().Reply(c.reply));
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        bool begun = false;
        // The assignment yields true, so every head is accepted while recording that the body
        // began.
        target.beginBody = [&](const ClsHttpResponse&) { return begun = true; };
        ASSERT_TRUE(Connect(connection, target, true));
        ASSERT_TRUE(StreamGet(connection, target, c.limits));
        EXPECT_EQ(begun, c.begins);
        EXPECT_EQ(target.Last("response")->success, c.success);
        EXPECT_EQ(target.Last("finished")->success, c.success);
        EXPECT_EQ(target.Count("response"), 1);
        if (!c.success)
            EXPECT_FALSE(connection.HasHandle()); // closed at once on failure
    }
}

TEST_F(HttpStreamTest, CancelFromInsideAPieceEndsTheStreamOnce)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 1000000})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    int pieces = 0;
    target.writeBody = [&](const void*, int64_t) {
        // Cancels from inside the third piece. Later passes deliver no more pieces, and exactly
        // one failed response and one finished event are recorded, with the handle closed.
        if (++pieces == 3)
            connection.CancelStreaming();
        return true;
    };
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(StreamGet(connection, target, Limits(1000)));
    for (int i = 0; i < 5; ++i)
        RunPass();
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(target.Kinds(), "connected sent response finished");
    EXPECT_FALSE(target.Last("response")->success);
    EXPECT_FALSE(connection.HasHandle());
}

TEST_F(HttpStreamTest, TargetRefusingAPieceOrTheHeadFailsTheStream)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 100000})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    // Refusing the first piece fails the whole stream.
    target.writeBody = [&](const void*, int64_t) { return false; };
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(StreamGet(connection, target, Limits(1000)));
    EXPECT_FALSE(target.Last("response")->success);

    ASSERT_TRUE(Server().Reply(R"({"status": 500, "body": "no"})"));
    ClsSocketHttp second;
    RecordingHttpTarget secondTarget;
    // Refusing the 500 head fails the stream but keeps the status in the response event, and no
    // body byte is streamed.
    secondTarget.beginBody = [](const ClsHttpResponse& response) { return response.status == 200; };
    ASSERT_TRUE(Connect(second, secondTarget, true));
    ASSERT_TRUE(StreamGet(second, secondTarget, Limits()));
    EXPECT_FALSE(secondTarget.Last("response")->success);
    EXPECT_EQ(secondTarget.Last("response")->status, 500);
    EXPECT_EQ(secondTarget.streamed, "");
}

TEST_F(HttpStreamTest, ClearingTheTargetEndsTheStream)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 1000000})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    target.writeBody = [&](const void*, int64_t) {
        // Clearing the target from inside a piece ends the stream. The original target still ends
        // up with one response and one finished event.
        connection.SetTarget(nullptr, 0);
        return true;
    };
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(StreamGet(connection, target, Limits(1000)));
    EXPECT_EQ(target.Kinds(), "connected sent response finished");
    EXPECT_FALSE(connection.IsStreaming());
}

TEST_F(HttpStreamTest, StreamingRequestsThatBreakTheRulesAreRefused)
{
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    std::vector<std::pair<ClsHttpRequest, ClsSocketHttpStreamLimits>> refused;
    // Streaming requests are refused when they carry Transfer-Encoding or Expect (here lowercase
    // "expect"), or a Content-Length that differs from the size. Limits of a 1-byte piece, a -2
    // body, a 3-byte head or a 2^31 piece are also refused.
    for (const char* header : {"Transfer-Encoding", "expect"}) {
        ClsHttpRequest request = Get("/");
        request.AppendHeader(header, "x");
        refused.emplace_back(request, Limits());
    }
    {
        ClsHttpRequest request = Get("/");
        request.AppendHeader("Content-Length", "11");
        refused.emplace_back(request, Limits());
    }
    refused.emplace_back(Get("/"), Limits(1));
    refused.emplace_back(Get("/"), Limits(65536, -2));
    refused.emplace_back(Get("/"), Limits(65536, -1, 3));
    refused.emplace_back(Get("/"), Limits(int64_t(1) << 31));
    for (auto& [request, limits] : refused)
        EXPECT_FALSE(connection.SendStreamingRequest(request, 10, limits));
    // A negative declared length is refused too. No refused call produced any event beyond
    // "connected".
    EXPECT_FALSE(connection.SendStreamingRequest(Get("/"), -1, Limits()));
    EXPECT_EQ(target.Kinds(), "connected");

    // Not while another exchange is open, nor without a target.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x"})"));
    ASSERT_TRUE(connection.SendRequest(Get("/"), nullptr, 0));
    // Refused while a plain SendRequest exchange is still open.
    EXPECT_FALSE(connection.SendStreamingRequest(Get("/"), 0, Limits()));
    ASSERT_TRUE(PumpSockets([&] { return target.Count("finished") == 1; }));
    connection.SetTarget(nullptr, 0);
    // Refused once the target has been cleared, even on an idle, connected socket.
    EXPECT_FALSE(connection.SendStreamingRequest(Get("/"), 0, Limits()));
}

} // namespace
