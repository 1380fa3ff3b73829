/*
 * Exercises ClsSocketHttp end to end against the fixture's scripted test server: each test queues
 * replies with Server().Reply, drives a connection through the fixture's Connect and Exchange
 * helpers or through its blocking calls, and then checks two things. These are the events recorded
 * by RecordingHttpTarget and the requests the server logged. Event kinds are compared as one
 * space-joined string, so the order of connected, sent, response, disconnected and finished is
 * part of each assertion. Later tests put a proxy between client and server, either ScriptedProxy,
 * which answers the first head and then relays raw bytes, or the TinyProxy fixture. The last test
 * runs ClsSocketHttp in server mode behind a ClsSocket listener whose AnsweringTarget echoes each
 * request.
 */
#include "HttpTestFixture.h"

#include "net/HttpHead.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using HttpConnectionTest = HttpServerTest;

// Renders a port as decimal text for Host and authority strings; for example, 8443 becomes "8443".
std::string Port(uint16_t port)
{
    return std::to_string(port);
}

TEST_F(HttpConnectionTest, KeepAliveServesTwoExchangesOnOneConnection)
{
    // Both replies are queued before connecting and are keyed by path, so the server can answer /a
    // and then /b on one connection. The true passed to Connect selects TLS, which requests[0].tls
    // confirms below.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "one"})", "/a"));
    ASSERT_TRUE(Server().Reply(R"({"status": 201, "reason": "Created", "body": "two"})", "/b"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ClsHttpRequest second = Get("/b");
    // The next request starts from inside the finish of the first.
    target.after = [&](const HttpEvent& event) {
        // Count("finished") is 1 only while the first finished event is being handled, so the
        // second request is sent exactly once. Sending from inside the callback checks that the
        // connection accepts a new request as soon as the first exchange has finished.
        if (event.kind == "finished" && target.Count("finished") == 1)
            EXPECT_TRUE(connection.SendRequest(second, nullptr, 0));
    };
    ASSERT_TRUE(Exchange(connection, target, Get("/a")));
    // Exchange waits only for the first exchange, so pumping until a second finished event arrives
    // covers the request sent from the callback.
    ASSERT_TRUE(PumpSockets([&] { return target.Count("finished") == 2; }));
    EXPECT_EQ(target.Kinds(), "connected sent response finished sent response finished");
    // The indices follow the Kinds string: event 2 is the first response and event 5 the second.
    EXPECT_EQ(target.events[2].body, "one");
    EXPECT_EQ(target.events[5].body, "two");
    EXPECT_EQ(target.events[5].status, 201);
    EXPECT_EQ(Str(target.events[5].response.reason), "Created");
    EXPECT_TRUE(connection.IsIdle());

    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Equal server-side connection identifiers show that the second request reused the socket
    // instead of reconnecting.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].target, "/a");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + Port(Server().TlsPort()));
    EXPECT_EQ(requests[0].Header("Connection"), "keep-alive");
    // A GET without a body still announces Content-Length: 0, and it asks for keep-alive
    // explicitly.
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
}

TEST_F(HttpConnectionTest, ResponseWithConnectionCloseShutsTheConnectionDown)
{
    // The reply carries Connection: close and the server closes cleanly. The client then reports
    // disconnected before finished, both the response and finished events still report success,
    // and the handle is released afterwards.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "bye", "headers": [["Connection", "close"]], "close": "clean"})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(Exchange(connection, target, Get("/")));
    EXPECT_EQ(target.Kinds(), "connected sent response disconnected finished");
    EXPECT_TRUE(target.Last("response")->success);
    EXPECT_TRUE(target.Last("finished")->success);
    EXPECT_FALSE(connection.HasHandle());
}

// Bodies and interim answers, each answer followed by a second exchange on the same
// connection so that a body read too far or not far enough shows.
TEST_F(HttpConnectionTest, ResponseFramingTable)
{
    // success, status and body are what the response event must report for the first exchange of
    // each case.
    struct Case {
        const char* name;
        const char* method;
        const char* reply;
        bool success;
        int status;
        const char* body;
    };
    // raw replies are sent byte for byte, and the others are built by the server from fields such
    // as the chunk size and the trailers. In the upper-case case the chunk size "A" is hex for 10,
    // matching the ten bytes "0123456789". HEAD, 204 and 304 must yield an empty body despite a
    // stated length, and two identical Content-Length headers are accepted.
    const Case cases[] = {
        {"sized", "GET", R"({"status": 200, "body": "hello"})", true, 200, "hello"},
        {"empty", "GET", R"({"status": 200, "body": ""})", true, 200, ""},
        {"chunked with extensions and trailers", "GET",
         R"({"status": 200, "body": "abcdefghij", "chunked": 3, "chunk_ext": ";name=value;x", "trailers": [["X-Sum", "1"], ["X-More", "2"]]})",
         true, 200, "abcdefghij"},
        {"chunk size in upper case", "GET",
         R"({"raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n"})", true, 200,
         "0123456789"},
        {"100 then 200", "GET", R"({"interim": ["HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n"], "status": 200, "body": "after"})",
         true, 200, "after"},
        {"HEAD with a length", "HEAD", R"({"status": 200, "body": "not sent"})", true, 200, ""},
        {"204 with a length", "GET", R"({"raw": "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"})", true, 204, ""},
        {"304 with a length", "GET", R"({"raw": "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"})", true, 304, ""},
        {"404 is a success", "GET", R"({"status": 404, "reason": "Not Found", "body": "missing"})", true, 404, "missing"},
        {"two equal lengths", "GET", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok"})",
         true, 200, "ok"},
    };
    // Every case uses a cleared server and a fresh connection, so replies and recorded requests
    // from an earlier case cannot leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server().Clear();
        ASSERT_TRUE(Server().Reply(c.reply, "/first"));
        ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "second"})", "/second"));
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        ASSERT_TRUE(Connect(connection, target, true));
        ASSERT_TRUE(Exchange(connection, target, Get("/first", c.method)));
        const HttpEvent* response = target.Last("response");
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->success, c.success);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        // If the client read too few or too many bytes of the first body, the leftover or missing
        // bytes would corrupt this second response. Its body, together with the absence of any
        // disconnect, confirms the framing of the first.
        ASSERT_TRUE(Exchange(connection, target, Get("/second")));
        EXPECT_EQ(target.Last("response")->body, "second");
        EXPECT_EQ(target.Count("disconnected"), 0);
    }
}

TEST_F(HttpConnectionTest, MalformedResponsesFailAndCloseTheConnection)
{
    // The case names state the rule each reply breaks. For example, "1x" is not a number, and in
    // the chunk without its line end 2 bytes are declared but "abXY" follows before any CRLF.
    const struct {
        const char* name;
        const char* raw;
    } cases[] = {
        {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"},
        {"unreadable status line", "garbage\r\n\r\n"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"sized and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n"},
        {"chunk over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFE\r\n"},
        {"chunked HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server().Clear();
        // The raw text is embedded in a JSON string, so CR and LF are written as \r and \n
        // escapes. Every other character is copied as is, and none of the cases contains a quote
        // or a backslash.
        std::string reply = std::string(R"({"raw": ")");
        for (const char* p = c.raw; *p; ++p)
            reply += *p == '\r' ? std::string("\\r") : *p == '\n' ? std::string("\\n") : std::string(1, *p);
        reply += R"(", "close": "clean"})";
        ASSERT_TRUE(Server().Reply(reply));
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        ASSERT_TRUE(Connect(connection, target, true));
        ASSERT_TRUE(Exchange(connection, target, Get("/")));
        // Each malformed reply fails both the response and the exchange, and the connection is
        // closed before finished is reported.
        EXPECT_EQ(target.Kinds(), "connected sent response disconnected finished");
        EXPECT_FALSE(target.Last("response")->success);
        EXPECT_FALSE(target.Last("finished")->success);
    }
}

TEST_F(HttpConnectionTest, HttpOneZeroResponseMakesLaterRequestsHttpOneZero)
{
    // The first answer is HTTP/1.0 with keep-alive, so the connection stays open but records
    // version 1.0. The second request therefore goes out as HTTP/1.0 on the same server
    // connection, while the first had gone out as 1.1.
    ASSERT_TRUE(Server().Reply(R"({"raw": "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"})"));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "version": "HTTP/1.0", "body": "again", "headers": [["Connection", "keep-alive"]]})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(Exchange(connection, target, Get("/1")));
    EXPECT_EQ(connection.VersionMajor(), 1);
    EXPECT_EQ(connection.VersionMinor(), 0);
    ASSERT_TRUE(Exchange(connection, target, Get("/2")));
    EXPECT_EQ(target.Last("response")->body, "again");
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[1].version, "HTTP/1.0");
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(HttpConnectionTest, HttpOneZeroResponseWithoutKeepAliveClosesAfterIt)
{
    // An HTTP/1.0 answer without keep-alive ends in a disconnect after the response, yet the
    // response itself still counts as a success.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "version": "HTTP/1.0", "body": "ok", "close": "clean"})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(Exchange(connection, target, Get("/")));
    EXPECT_EQ(target.Kinds(), "connected sent response disconnected finished");
    EXPECT_TRUE(target.Last("response")->success);
}

// Neither sized nor chunked: the body runs until the peer closes, and only a clean
// close makes it whole.
TEST_F(HttpConnectionTest, BodyReadUntilCloseTable)
{
    // The table covers four combinations: TLS or plain, crossed with a clean or an aborted close.
    // Only the clean closes succeed.
    const struct {
        bool secure;
        const char* close;
        bool success;
    } cases[] = {{true, "clean", true}, {false, "clean", true}, {true, "abort", false}, {false, "abort", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.secure ? "https " : "http ") + c.close);
        Server().Clear();
        // With content_length set to false the body carries no framing. Its 200000 pattern bytes
        // span many reads, and in the failing cases abort_after 100000 cuts the stream halfway.
        std::string reply = std::string(R"({"status": 200, "pattern": 200000, "content_length": false, "close": ")") + c.close + "\"";
        if (!c.success)
            reply += R"(, "abort_after": 100000)";
        ASSERT_TRUE(Server().Reply(reply + "}"));
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        ASSERT_TRUE(Connect(connection, target, c.secure));
        ASSERT_TRUE(Exchange(connection, target, Get("/")));
        EXPECT_EQ(target.Kinds(), "connected sent response disconnected finished");
        const HttpEvent* response = target.Last("response");
        EXPECT_EQ(response->success, c.success);
        if (c.success)
            EXPECT_TRUE(response->body == PatternText(200000));
        EXPECT_EQ(target.Last("finished")->success, c.success);
        // Whatever the close, the body ends with the connection, so the handle is always gone.
        EXPECT_FALSE(connection.HasHandle());
    }
}

TEST_F(HttpConnectionTest, LostConnectionFailsTheExchange)
{
    // The server aborts after 5000 of the 100000 pattern bytes. The response fails, and the
    // disconnected event carries a nonzero result.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "pattern": 100000, "close": "abort", "abort_after": 5000})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(Exchange(connection, target, Get("/")));
    EXPECT_EQ(target.Kinds(), "connected sent response disconnected finished");
    EXPECT_FALSE(target.Last("response")->success);
    EXPECT_NE(target.Last("disconnected")->result, 0);
}

TEST_F(HttpConnectionTest, RequestBodyAndHeadersReachTheServer)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "stored"})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ClsHttpRequest request = Get("/changes/", "PATCH");
    // The query value is percent-encoded on the wire: each space becomes %20 and each colon %3A,
    // while hyphens stay as they are, as the target check below expects.
    request.AddQueryParameter("since", "2024-05-06 07:08:09");
    request.SetCookie("SESSIONID", "token");
    request.AppendHeader("Content-Type", "application/json");
    const char json[] = "[{\"id\": 1}]";
    // The body is given as heap memory with an explicit length. sizeof json - 1 leaves out the
    // literal's NUL, so 11 bytes are sent and Content-Length reads 11.
    char* body = static_cast<char*>(malloc(sizeof json - 1));
    memcpy(body, json, sizeof json - 1);
    ASSERT_TRUE(Exchange(connection, target, request, body, sizeof json - 1));
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].target, "/changes/?since=2024-05-06%2007%3A08%3A09");
    EXPECT_EQ(requests[0].body, json);
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(sizeof json - 1));
    EXPECT_EQ(requests[0].Header("Cookie"), "SESSIONID=token");
}

TEST_F(HttpConnectionTest, RequestsThatBreakTheRulesAreRefusedWithoutEvents)
{
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    std::vector<ClsHttpRequest> refused;
    {
        ClsHttpRequest request = Get("/");
        // The CR LF inside this value would start a new header line.
        request.AppendHeader("X-Split", "a\r\nInjected: yes");
        refused.push_back(request);
    }
    {
        ClsHttpRequest request = Get("/");
        // A header name containing a space is not a valid token.
        request.AppendHeader("Bad Name", "x");
        refused.push_back(request);
    }
    {
        ClsHttpRequest request = Get("");
        ClsString url;
        // The port is chosen to differ from the one the connection uses, so the URL names another
        // authority: 1, unless the TLS port is 1, in which case 2.
        url.Format("https://127.0.0.1:%d/x", Server().TlsPort() == 1 ? 2 : 1);
        ASSERT_TRUE(request.SetUrl(url));
        refused.push_back(request);
    }
    {
        ClsHttpRequest request = Get("");
        ASSERT_TRUE(request.SetUrl("https://other.test/x"));
        refused.push_back(request);
    }
    // The URL here matches the connection exactly. The refusal comes only from the caller setting
    // a framing header, in either letter case.
    for (const char* header : {"Transfer-Encoding", "content-length"}) {
        ClsHttpRequest request = Get("");
        ClsString url;
        url.Format("https://127.0.0.1:%d/x", Server().TlsPort());
        ASSERT_TRUE(request.SetUrl(url));
        request.AppendHeader(header, "5");
        refused.push_back(request);
    }
    // Each refusal returns false at once, and each attempt passes a fresh 4-byte allocation.
    for (const ClsHttpRequest& request : refused)
        EXPECT_FALSE(connection.SendRequest(request, malloc(4), 4));
    // Only the connect event exists and the connection is still idle, so the refused requests left
    // no event and no partial exchange behind.
    EXPECT_EQ(target.Kinds(), "connected");
    EXPECT_TRUE(connection.IsIdle());
    // A request made from the connection's own address goes out.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "ok"})"));
    ClsHttpRequest good = Get("");
    ClsString url;
    // In Format, %% yields a literal %, so the path holds %2F and the query holds %2B. The
    // recorded target shows that these escapes are sent as given, neither decoded nor encoded a
    // second time.
    url.Format("https://127.0.0.1:%d/signed%%2Fname?X-Signature=a%%2Bb", Server().TlsPort());
    ASSERT_TRUE(good.SetUrl(url));
    ASSERT_TRUE(Exchange(connection, target, good));
    EXPECT_EQ(target.Last("response")->body, "ok");
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/signed%2Fname?X-Signature=a%2Bb");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + Port(Server().TlsPort()));
}

TEST_F(HttpConnectionTest, SecondRequestWhileABodyIsBeingWrittenIsRefused)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "done", "hold_ms": 0})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    // 64 << 20 is 67108864 bytes (64 MiB). The test expects the connection to still be sending
    // right after SendRequest returns, so a second request is refused while the upload runs.
    const int64_t size = 64 << 20;
    char* body = static_cast<char*>(malloc(size));
    memset(body, 'x', size);
    ASSERT_TRUE(connection.SendRequest(Get("/upload", "POST"), body, size));
    EXPECT_TRUE(connection.IsSending());
    EXPECT_FALSE(connection.SendRequest(Get("/other"), nullptr, 0));
    // The longer wait of 30000 gives the large upload time to finish before the single response
    // arrives.
    ASSERT_TRUE(PumpSockets([&] { return target.Count("finished") == 1; }, 30000));
    EXPECT_EQ(target.Kinds(), "connected sent response finished");
    EXPECT_EQ(target.Last("response")->body, "done");
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bodyLength, size);
}

TEST_F(HttpConnectionTest, HeadAndBodyLimits)
{
    // A head beyond 64 KiB fails; so does a body beyond the caller's limit.
    std::string header(70000, 'h');
    // A header value of 70000 bytes pushes the head past 64 KiB (65536 bytes), so the response
    // fails even though its body is tiny.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x", "headers": [["X-Long", ")" + header + R"("]]})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(connection, target, true));
    ASSERT_TRUE(Exchange(connection, target, Get("/")));
    EXPECT_FALSE(target.Last("response")->success);

    // Each body is 11 bytes, one over the limit of 10. The three are framed by Content-Length, by
    // 4-byte chunks, and by close, so each framing enforces the limit.
    const char* bodies[] = {
        R"({"status": 200, "body": "0123456789A"})",
        R"({"status": 200, "body": "0123456789A", "chunked": 4})",
        R"({"status": 200, "body": "0123456789A", "content_length": false, "close": "clean"})",
    };
    for (const char* reply : bodies) {
        SCOPED_TRACE(reply);
        ASSERT_TRUE(Server().Reply(reply));
        ClsSocketHttp limited;
        RecordingHttpTarget limitedTarget;
        limited.SetBodyLimit(10);
        ASSERT_TRUE(Connect(limited, limitedTarget, true));
        ASSERT_TRUE(Exchange(limited, limitedTarget, Get("/")));
        EXPECT_FALSE(limitedTarget.Last("response")->success);
    }
    // Exactly 10 bytes equals the limit and succeeds, so a body may reach the limit but not exceed
    // it.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "0123456789"})"));
    ClsSocketHttp exact;
    RecordingHttpTarget exactTarget;
    exact.SetBodyLimit(10);
    ASSERT_TRUE(Connect(exact, exactTarget, true));
    ASSERT_TRUE(Exchange(exact, exactTarget, Get("/")));
    EXPECT_TRUE(exactTarget.Last("response")->success);
}

TEST_F(HttpConnectionTest, BlockingExchange)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "chunked body", "chunked": 5})"));
    ClsSocketHttp connection;
    // No target is set here, and the second argument to Open is false, unlike the event-driven
    // tests. Connect, SendRequest and ReceiveResponse then complete without PumpSockets.
    ASSERT_TRUE(connection.Open(true, false));
    ASSERT_TRUE(connection.Connect("127.0.0.1", true));
    ASSERT_TRUE(connection.IsConnected());
    ASSERT_TRUE(connection.SendRequest(Get("/blocking"), nullptr, 0));
    ClsHttpResponse response;
    void* body = nullptr;
    int64_t length = 0;
    // ReceiveResponse hands back a heap body that the caller frees. The second exchange passes
    // null for both body and length and still gets the status.
    ASSERT_TRUE(connection.ReceiveResponse(&response, &body, &length));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(std::string(static_cast<char*>(body), static_cast<size_t>(length)), "chunked body");
    free(body);
    // Once the response is read, no exchange remains open, which lets the same connection send
    // again.
    EXPECT_FALSE(connection.IsExchangeOpen());
    // And a second one on the same connection.
    ASSERT_TRUE(Server().Reply(R"({"status": 202, "body": ""})"));
    ASSERT_TRUE(connection.SendRequest(Get("/again"), nullptr, 0));
    ASSERT_TRUE(connection.ReceiveResponse(&response, nullptr, nullptr));
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(Server().Requests().size(), 2u);
}

TEST_F(HttpConnectionTest, FailedConnectIsReportedOnce)
{
    // SetHttpPorts points the fixture at a free loopback port where nothing listens, so the
    // connect that is started fails later. The failure arrives as a single connected event with a
    // nonzero result.
    SetHttpPorts(FreeLoopbackPort(), 0);
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    connection.SetTarget(&target, 1);
    ASSERT_TRUE(connection.Open(true, true));
    ASSERT_TRUE(connection.Connect("127.0.0.1", true));
    ASSERT_TRUE(PumpSockets([&] { return target.Count("connected") == 1; }));
    EXPECT_NE(target.events[0].result, 0);
    EXPECT_FALSE(connection.HasHandle());
    EXPECT_FALSE(connection.Connect("127.0.0.1", true)); // no handle: refused, no event
    EXPECT_EQ(target.events.size(), 1u);
}

TEST_F(HttpConnectionTest, ConnectionRetiredFromInsideItsOwnEvent)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "last"})"));
    // The connection is heap-allocated and handed to Retire from inside its own response callback.
    // It is not deleted by the test.
    auto* connection = new ClsSocketHttp;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(*connection, target, true));
    target.after = [&](const HttpEvent& event) {
        if (event.kind == "response")
            ClsSocketHttp::Retire(connection);
    };
    ASSERT_TRUE(connection->SendRequest(Get("/"), nullptr, 0));
    ASSERT_TRUE(PumpSockets([&] { return target.Count("response") == 1; }));
    // One extra pass after the response: the event list below shows that no finished event reached
    // the target once the connection was retired.
    RunPass();
    EXPECT_EQ(target.Kinds(), "connected sent response");
    EXPECT_EQ(target.Last("response")->body, "last");
}

// ---- Through a proxy ----

// A proxy played by the test: it records what arrives, answers with the given text,
// and then relays bytes both ways to the test server.
class ScriptedProxy {
public:
    // RawListen is given m_port, and Port() later reports that value for the client's proxy
    // address, so it must hold the bound port after construction.
    explicit ScriptedProxy(uint16_t relayPort, std::string answer) : m_relayPort(relayPort), m_answer(std::move(answer))
    {
        m_listener = RawListen(AF_INET, SOCK_STREAM, m_port);
    }
    // Closes whichever of the three descriptors were opened; -1 marks one that never was.
    ~ScriptedProxy()
    {
        for (int fd : {m_client, m_server, m_listener}) {
            if (fd >= 0)
                close(fd);
        }
    }
    uint16_t Port() const { return m_port; }
    // Accepts the client and reads its first head.
    bool Accept()
    {
        m_client = RawAccept(m_listener);
        return m_client >= 0;
    }
    // Pumps the client's sockets while moving bytes; returns the first head received.
    void Serve(const std::function<bool()>& done)
    {
        PumpSockets([&] {
            Relay();
            return done();
        });
    }
    const std::string& Head() const { return m_head; }

private:
    // Called over and over, and each call does as much as is ready. It accepts once the listener
    // is readable, then collects the head until a blank line and sends the scripted answer once.
    // Only when the answer contains " 200 " does it connect upstream, after which it moves one
    // nonblocking read in each direction per call.
    void Relay()
    {
        if (m_client < 0 && !Poll(m_listener))
            return;
        if (m_client < 0 && !Accept())
            return;
        char buffer[65536];
        if (!m_answered) {
            // The read does not block, so a partial head simply returns and is completed on a
            // later call.
            ssize_t n = recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                m_head.append(buffer, static_cast<size_t>(n));
            if (m_head.find("\r\n\r\n") == std::string::npos)
                return;
            m_answered = true;
            send(m_client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            // Any other answer, such as 403 or 407, leaves m_server at -1, so later calls stop at
            // the check below and nothing is relayed.
            if (m_answer.find(" 200 ") == std::string::npos)
                return;
            m_server = RawConnect(AF_INET, m_relayPort);
            // What came after the head goes on to the server (nothing for CONNECT).
            std::string rest = m_head.substr(m_head.find("\r\n\r\n") + 4);
            if (!rest.empty())
                send(m_server, rest.data(), rest.size(), MSG_NOSIGNAL);
        }
        if (m_server < 0)
            return;
        // Pass 0 carries client bytes to the server and pass 1 carries server bytes back, at most
        // 64 KiB each per call.
        for (int i = 0; i < 2; ++i) {
            int from = i ? m_server : m_client;
            int to = i ? m_client : m_server;
            ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    }
    // With a zero timeout this only reports readiness: when no client is pending, Relay returns at
    // once instead of stalling the pump.
    static bool Poll(int fd)
    {
        pollfd wait{fd, POLLIN, 0};
        return poll(&wait, 1, 0) == 1;
    }

    uint16_t m_relayPort;
    std::string m_answer;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_client = -1;
    int m_server = -1;
    bool m_answered = false;
    // Holds everything read before the answer, including any bytes after the blank line that are
    // forwarded upstream.
    std::string m_head;
};

TEST_F(HttpConnectionTest, HttpsThroughAProxyOpensATunnelThenTls)
{
    ScriptedProxy proxy(Server().TlsPort(), "HTTP/1.0 200 Connection established\r\n\r\n");
    // Setting g_proxyHost routes the next connect through this proxy. The proxy answers HTTP/1.0
    // 200 and then relays to the server's TLS port.
    g_proxyHost = ("127.0.0.1:" + Port(proxy.Port())).c_str();
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "tunnelled", "chunked": 4})"));
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    connection.SetTarget(&target, 1);
    ASSERT_TRUE(connection.Open(true, true));
    EXPECT_FALSE(connection.IsTls()); // TLS starts inside the tunnel
    ASSERT_TRUE(connection.Connect("127.0.0.1", true));
    proxy.Serve([&] { return target.Count("connected") == 1; });
    ASSERT_EQ(target.Kinds(), "connected");
    EXPECT_EQ(target.events[0].result, 0);
    EXPECT_TRUE(connection.IsTls());
    std::string authority = "127.0.0.1:" + Port(Server().TlsPort());
    // The CONNECT head names the server authority both as the request target and as Host, and
    // carries no other headers.
    EXPECT_EQ(proxy.Head(), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    ASSERT_TRUE(connection.SendRequest(Get("/in"), nullptr, 0));
    proxy.Serve([&] { return target.Count("finished") == 1; });
    EXPECT_EQ(target.Last("response")->body, "tunnelled");
    // The proxy's HTTP/1.0 answer leaves the exchange with the server at 1.1.
    EXPECT_EQ(connection.VersionMinor(), 1);
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].target, "/in");
}

TEST_F(HttpConnectionTest, RefusedTunnelFailsTheConnect)
{
    // One refusal has a body and one has none. Either way the connect fails with result -1, no TLS
    // starts and the handle is closed.
    for (const char* answer : {"HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied",
                               "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}) {
        SCOPED_TRACE(answer);
        ScriptedProxy proxy(Server().TlsPort(), answer);
        g_proxyHost = ("127.0.0.1:" + Port(proxy.Port())).c_str();
        ClsSocketHttp connection;
        RecordingHttpTarget target;
        connection.SetTarget(&target, 1);
        ASSERT_TRUE(connection.Open(true, true));
        ASSERT_TRUE(connection.Connect("127.0.0.1", true));
        proxy.Serve([&] { return target.Count("connected") == 1; });
        EXPECT_EQ(target.Kinds(), "connected");
        EXPECT_EQ(target.events[0].result, -1);
        EXPECT_FALSE(connection.HasHandle());
    }
}

TEST_F(HttpConnectionTest, PlainRequestThroughAProxyUsesTheAbsoluteForm)
{
    // The scripted answer contains " 200 ", so the proxy also opens a relay to PlainPort. The
    // response the client reads, though, is the proxy's own "proxied" text.
    ScriptedProxy proxy(Server().PlainPort(), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
    g_proxyHost = ("127.0.0.1:" + Port(proxy.Port())).c_str();
    ClsSocketHttp connection;
    RecordingHttpTarget target;
    connection.SetTarget(&target, 1);
    ASSERT_TRUE(connection.Open(false, true));
    ASSERT_TRUE(connection.Connect("127.0.0.1", true));
    proxy.Serve([&] { return target.Count("connected") == 1; });
    ClsHttpRequest request = Get("/plain path");
    // parts.port sets the port written into the absolute URL, while the proxy itself is still
    // reached through g_proxyHost.
    request.parts.port = Port(Server().PlainPort()).c_str();
    ASSERT_TRUE(connection.SendRequest(request, nullptr, 0));
    proxy.Serve([&] { return target.Count("finished") == 1; });
    EXPECT_EQ(target.Last("response")->body, "proxied");
    std::string authority = "127.0.0.1:" + Port(Server().PlainPort());
    EXPECT_EQ(proxy.Head().substr(0, proxy.Head().find("\r\n")), "GET http://" + authority + "/plain%20path HTTP/1.1");
}

// A plain subclass of the fixture, giving the proxy tests their own suite name.
class TinyProxyTest : public HttpServerTest {};

TEST_F(TinyProxyTest, HttpsAndPlainRequestsThroughTinyproxy)
{
    TinyProxy proxy({Server().TlsPort()});
    ASSERT_TRUE(proxy.IsRunning());
    // Both the TLS and the plain connection below go through this proxy once g_proxyHost is set.
    g_proxyHost = proxy.Address().c_str();

    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "secure"})", "/s"));
    ClsSocketHttp secure;
    RecordingHttpTarget secureTarget;
    ASSERT_TRUE(Connect(secure, secureTarget, true));
    ASSERT_TRUE(Exchange(secure, secureTarget, Get("/s")));
    EXPECT_EQ(secureTarget.Last("response")->body, "secure");

    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "plain"})", "/p"));
    ClsSocketHttp plain;
    RecordingHttpTarget plainTarget;
    ASSERT_TRUE(Connect(plain, plainTarget, false));
    ClsHttpRequest request = Get("/p");
    request.parts.port = Port(Server().PlainPort()).c_str();
    ASSERT_TRUE(Exchange(plain, plainTarget, request));
    EXPECT_EQ(plainTarget.Last("response")->body, "plain");

    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].target, "/s");
    EXPECT_FALSE(requests[1].tls);

    // The proxy forwards to 127.0.0.1 only: another loopback address is filtered.
    ClsHttpRequest elsewhere = Get("/p");
    elsewhere.parts.port = request.parts.port;
    ClsSocketHttp other;
    RecordingHttpTarget otherTarget;
    other.SetTarget(&otherTarget, 1);
    ASSERT_TRUE(other.Open(false, true));
    ASSERT_TRUE(other.Connect("127.0.0.2", true));
    PumpSockets([&] { return otherTarget.Count("connected") == 1; });
    ASSERT_TRUE(Exchange(other, otherTarget, elsewhere));
    EXPECT_EQ(otherTarget.Last("response")->status, 403);
    EXPECT_EQ(Server().Requests().size(), 2u);
}

// ---- Server mode ----

// A listener whose connections answer in server mode: each request is answered with
// its method and body, HEAD requests with the same headers and no body.
class AnsweringTarget : public ClsSocketHttpTarget {
public:
    ClsSocketHttp* connection = nullptr;
    std::vector<std::string> received;
    // Builds "METHOD path body", using an empty body when none arrived, records it, and answers
    // 200 with that text as the body. A failed request is recorded as "failed" and gets no answer.
    void OnHttpRequestReceived(uintptr_t, bool success, const ClsHttpRequest& request, void* body, int64_t length,
                               bool*) override
    {
        std::string text = Str(request.method) + " " + Str(request.parts.path) + " "
                           + std::string(static_cast<char*>(body ? body : const_cast<char*>("")),
                                         static_cast<size_t>(body ? length : 0));
        received.push_back(success ? text : "failed");
        if (!success)
            return;
        ClsHttpResponse response;
        response.status = 200;
        response.reason = "OK";
        char* answer = strdup(text.c_str());
        // The reply goes back through the accepted connection the listener stored in connection,
        // so that pointer must be set before any request arrives.
        connection->SendResponse(response, answer, static_cast<int64_t>(text.size()));
    }
};

class ServerModeListener : public ClsSocket {
public:
    AnsweringTarget target;
    ClsSocketHttp accepted;
    void OnConnected(int32_t) override {}
    void OnTlsStarted(int32_t) override {}
    // For each readable event, the target is wired and server mode is entered before Accept, so
    // the first bytes from the client are parsed as requests. Every accept reuses the one accepted
    // member.
    void OnReadable(bool) override
    {
        target.connection = &accepted;
        accepted.SetTarget(&target, 0);
        accepted.EnterServerMode();
        Accept(accepted);
    }
    void OnSent(int32_t) override {}
    void OnReceived(int32_t) override {}
    void OnClosed(int32_t) override {}
};

TEST_F(HttpConnectionTest, ServerModeAnswersGetHeadAndExpectContinue)
{
    ServerModeListener listener;
    listener.SetBindAddress("127.0.0.1");
    // Listening on port 0 lets the system choose a port. SetHttpPorts then aims the fixture's
    // plain connects at that port.
    ASSERT_TRUE(listener.Open(false, true, true, false));
    ASSERT_TRUE(listener.Listen(0, false, true));
    SetHttpPorts(0, listener.LocalPort());

    ClsSocketHttp client;
    RecordingHttpTarget target;
    ASSERT_TRUE(Connect(client, target, false));
    ASSERT_TRUE(Exchange(client, target, Get("/first")));
    EXPECT_EQ(target.Last("response")->body, "GET /first ");
    ASSERT_TRUE(Exchange(client, target, Get("/head", "HEAD")));
    EXPECT_EQ(target.Last("response")->body, "");
    ClsString length;
    ASSERT_TRUE(target.Last("response")->response.FindHeader("content-length", length));
    EXPECT_EQ(Str(length), "10"); // the length of the GET answer
    ClsHttpRequest post = Get("/post", "POST");
    // The POST asks for a 100-continue interim answer. The echoed body shows that all 7 payload
    // bytes still reached the server-mode connection.
    post.AppendHeader("Expect", "100-continue");
    ASSERT_TRUE(Exchange(client, target, post, strdup("payload"), 7));
    EXPECT_EQ(target.Last("response")->body, "POST /post payload");
    EXPECT_EQ(target.Count("disconnected"), 0);
    // Three entries mean that the GET, the HEAD and the POST each reached the target once and none
    // failed.
    EXPECT_EQ(listener.target.received.size(), 3u);
}

} // namespace
