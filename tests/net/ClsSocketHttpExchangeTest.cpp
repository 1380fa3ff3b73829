/*
 * Tests an HTTP exchange that queues requests and spreads them over a fixed number of connections
 * to the shared test server. Each test scripts replies with Server().Reply and queues requests for
 * a RecordingExchangeTarget. It pumps the loop until enough OnExchangeResponse reports arrive,
 * then compares those reports with the requests the server recorded: target path, connection and
 * headers. The tests cover first-in-first-out order, keep-alive per host, retry of lost responses,
 * error statuses, failed connects, cancelling a target, keeping the body and deleting the exchange
 * from inside a report.
 */
#include "HttpTestFixture.h"

#include "net/ClsSocketHttpExchange.h"

#include <algorithm>
#include <map>

namespace {

using HttpExchangeTest = HttpServerTest;

// One entry per callback. The body is copied into a string so it stays readable after the callback
// returns.
struct ExchangeReport {
    uint64_t id;
    bool success;
    int32_t status;
    std::string body;
};

class RecordingExchangeTarget : public ClsSocketHttpExchangeTarget {
public:
    std::vector<ExchangeReport> reports;
    // Runs after the report is stored. It receives the release flag, so a test can act from inside
    // the callback.
    std::function<void(const ExchangeReport&, bool*)> after;
    void OnExchangeResponse(uint64_t id, bool success, const ClsHttpResponse& response, uint8_t* body, size_t length,
                            bool* release) override
    {
        // A null body is stored as an empty string.
        reports.push_back({id, success, response.status,
                           body ? std::string(reinterpret_cast<char*>(body), length) : std::string()});
        if (after)
            after(reports.back(), release);
    }
    // Returns the first report with the given id, or nullptr when that id never reported.
    const ExchangeReport* Find(uint64_t id) const
    {
        for (const ExchangeReport& report : reports) {
            if (report.id == id)
                return &report;
        }
        return nullptr;
    }
};

ClsHttpRequest Request(const char* host, const std::string& path)
{
    // A GET for host and path, with every other request field left at its default.
    ClsHttpRequest request;
    request.method = "GET";
    request.parts.host = host;
    request.parts.path = path.c_str();
    return request;
}

TEST_F(HttpExchangeTest, QueueIsServedFirstInFirstOutOverSeveralConnections)
{
    // One scripted reply per path "/r1" to "/r9", each with body "reply N".
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "reply )" + std::to_string(i) + "\"}", "/r" + std::to_string(i)));
    ClsSocketHttpExchange exchange(3);
    RecordingExchangeTarget target;
    std::vector<uint64_t> ids;
    for (int i = 1; i <= 9; ++i) {
        uint64_t id = 0;
        EXPECT_TRUE(exchange.QueueRequest(&target, Request("127.0.0.1", "/r" + std::to_string(i)), id));
        ids.push_back(id);
    }
    // Ids start at 1 and grow by one per queued request, in queue order.
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Three connections took one each; the rest wait in line.
    EXPECT_EQ(exchange.QueuedCount(), 6u);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 9; }, 20000));
    for (int i = 1; i <= 9; ++i) {
        const ExchangeReport* report = target.Find(static_cast<uint64_t>(i));
        ASSERT_NE(report, nullptr) << i;
        EXPECT_TRUE(report->success);
        EXPECT_EQ(report->body, "reply " + std::to_string(i));
    }
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 9u);
    // The queue left in order: every connection served its requests in rising order,
    // and no request started before one queued ahead of it.
    std::map<int, int> lastOnConnection;
    for (size_t i = 0; i < requests.size(); ++i) {
        // Targets are "/rN", so substr(2) gives N. The map yields 0 for a connection not seen yet,
        // so its first request always passes the check.
        int number = std::stoi(requests[i].target.substr(2));
        EXPECT_GT(number, lastOnConnection[requests[i].connection]);
        lastOnConnection[requests[i].connection] = number;
    }
    // At most three distinct connection ids, one per slot given to the exchange.
    EXPECT_LE(lastOnConnection.size(), 3u);
    EXPECT_EQ(exchange.QueuedCount(), 0u);
}

TEST_F(HttpExchangeTest, OneConnectionKeepsAliveForTheSameHostAndRequeuesForAnother)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x"})", "", true));
    // A single connection, given two requests for a.test and then one for b.test.
    ClsSocketHttpExchange exchange(1);
    RecordingExchangeTarget target;
    uint64_t id = 0;
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("a.test", "/1"), id));
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("a.test", "/2"), id));
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("b.test", "/3"), id));
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 2; }));
    std::vector<RecordedRequest> requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both a.test requests used one connection, so it was kept alive between them.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    // The kept-alive connection names another host: it is shut down and the request
    // waits for the next queue operation.
    for (int i = 0; i < 20; ++i)
        PumpSockets([] { return false; }, 5);
    EXPECT_EQ(exchange.QueuedCount(), 1u);
    EXPECT_EQ(target.reports.size(), 2u);
    // Queueing /4 sends /3 first. The Host header keeps the request's name and adds the server's
    // TLS port, and /3 and /4 share a connection that is new compared with the a.test one.
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("b.test", "/4"), id));
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 4; }));
    requests = Server().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].target, "/3");
    EXPECT_EQ(requests[2].Header("Host"), "b.test:" + std::to_string(Server().TlsPort()));
    EXPECT_NE(requests[2].connection, requests[1].connection);
    EXPECT_EQ(requests[2].connection, requests[3].connection);
}

TEST_F(HttpExchangeTest, LostResponsesAreRetriedThreeTimes)
{
    const struct {
        int lost;
        bool success;
        size_t attempts;
    } cases[] = {{3, true, 4}, {4, false, 4}, {1, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        Server().Clear();
        for (int i = 0; i < c.lost; ++i)
            ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "never", "close": "abort", "abort_after": 0})"));
        ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "at last"})"));
        ClsSocketHttpExchange exchange(1);
        RecordingExchangeTarget target;
        uint64_t id = 0;
        ASSERT_TRUE(exchange.QueueRequest(&target, Request("127.0.0.1", "/retry"), id));
        ASSERT_TRUE(PumpSockets([&] { return !target.reports.empty(); }, 20000));
        // Extra pumps after the first report check that no second report follows.
        for (int i = 0; i < 10; ++i)
            PumpSockets([] { return false; }, 5);
        ASSERT_EQ(target.reports.size(), 1u);
        EXPECT_EQ(target.reports[0].id, id);
        EXPECT_EQ(target.reports[0].success, c.success);
        EXPECT_EQ(target.reports[0].body, c.success ? "at last" : "");
        EXPECT_EQ(target.reports[0].status, c.success ? 200 : 0);
        EXPECT_EQ(Server().Requests().size(), c.attempts);
    }
}

TEST_F(HttpExchangeTest, ErrorStatusesAreDeliveredWithoutRetry)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 503, "reason": "Service Unavailable", "body": "busy"})"));
    ClsSocketHttpExchange exchange(1);
    RecordingExchangeTarget target;
    uint64_t id = 0;
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("127.0.0.1", "/busy"), id));
    ASSERT_TRUE(PumpSockets([&] { return !target.reports.empty(); }));
    // A 503 still counts as success: the status and body are delivered, and the server saw only
    // one request.
    EXPECT_TRUE(target.reports[0].success);
    EXPECT_EQ(target.reports[0].status, 503);
    EXPECT_EQ(target.reports[0].body, "busy");
    EXPECT_EQ(Server().Requests().size(), 1u);
}

TEST_F(HttpExchangeTest, FailedConnectIsReportedOnceAndIdsKeepCounting)
{
    // Points the exchange at a free loopback port where nothing listens, so the connect fails and
    // is reported with success false and status 0.
    SetHttpPorts(FreeLoopbackPort(), 0);
    ClsSocketHttpExchange exchange(1);
    RecordingExchangeTarget target;
    uint64_t first = 0, second = 0;
    exchange.QueueRequest(&target, Request("127.0.0.1", "/a"), first);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 1; }));
    EXPECT_EQ(first, 1u);
    EXPECT_FALSE(target.reports[0].success);
    EXPECT_EQ(target.reports[0].status, 0);
    SetHttpPorts(Server().TlsPort(), 0);
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "second"})"));
    ASSERT_TRUE(exchange.QueueRequest(&target, Request("127.0.0.1", "/b"), second));
    // The failure did not reset the id counter: the next request gets 2.
    EXPECT_EQ(second, 2u);
    ASSERT_TRUE(PumpSockets([&] { return target.reports.size() == 2; }));
    EXPECT_EQ(target.reports[1].body, "second");
    EXPECT_EQ(target.reports[0].id, 1u);
}

TEST_F(HttpExchangeTest, CancelledTargetHearsNothingMore)
{
    // The slow reply is held 300 ms, so the first request is still being answered when the cancel
    // happens.
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "slow", "hold_ms": 300})", "/slow"));
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "other"})", "/other"));
    ClsSocketHttpExchange exchange(1);
    RecordingExchangeTarget cancelled, kept;
    uint64_t id = 0;
    ASSERT_TRUE(exchange.QueueRequest(&cancelled, Request("127.0.0.1", "/slow"), id));
    ASSERT_TRUE(exchange.QueueRequest(&cancelled, Request("127.0.0.1", "/queued"), id));
    ASSERT_TRUE(exchange.QueueRequest(&kept, Request("127.0.0.1", "/other"), id));
    // Cancel while the first request is being answered.
    ASSERT_TRUE(PumpSockets([&] { return Server().Requests().size() == 1; }));
    EXPECT_TRUE(exchange.CancelTarget(&cancelled));
    // Cancelling removed the cancelled target's queued "/queued" request, leaving only "/other".
    EXPECT_EQ(exchange.QueuedCount(), 1u);
    ASSERT_TRUE(PumpSockets([&] { return kept.reports.size() == 1; }));
    for (int i = 0; i < 10; ++i)
        PumpSockets([] { return false; }, 5);
    EXPECT_TRUE(cancelled.reports.empty());
    EXPECT_EQ(kept.reports[0].body, "other");
    // The lost answer to the cancelled request was dropped, not tried again.
    std::vector<RecordedRequest> requests = Server().Requests();
    // Only two requests reached the server: the cancelled "/slow" and "/other".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/other");
}

TEST_F(HttpExchangeTest, TargetMayKeepTheBody)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "kept body"})"));
    ClsSocketHttpExchange exchange(1);
    uint8_t* keptBody = nullptr;
    // Taken over: the block stays valid after the call.
    struct Keeper : ClsSocketHttpExchangeTarget {
        uint8_t** out;
        void OnExchangeResponse(uint64_t, bool, const ClsHttpResponse&, uint8_t* body, size_t, bool* release) override
        {
            *out = body;
            *release = false;
        }
    } keeper;
    keeper.out = &keptBody;
    uint64_t id = 0;
    ASSERT_TRUE(exchange.QueueRequest(&keeper, Request("127.0.0.1", "/"), id));
    ASSERT_TRUE(PumpSockets([&] { return keptBody != nullptr; }));
    // Extra pumping shows the kept block is still intact after the exchange has moved on.
    PumpSockets([] { return false; }, 20);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keptBody), 9), "kept body");
    free(keptBody);
}

TEST_F(HttpExchangeTest, TargetMayDeleteTheExchangeFromItsReport)
{
    ASSERT_TRUE(Server().Reply(R"({"status": 200, "body": "x"})", "", true));
    auto* exchange = new ClsSocketHttpExchange(2);
    RecordingExchangeTarget target;
    // Deletes the exchange from inside the first report, while the second queued request is still
    // open.
    target.after = [&](const ExchangeReport&, bool*) {
        delete exchange;
        exchange = nullptr;
    };
    uint64_t id = 0;
    ASSERT_TRUE(exchange->QueueRequest(&target, Request("127.0.0.1", "/1"), id));
    ASSERT_TRUE(exchange->QueueRequest(&target, Request("127.0.0.1", "/2"), id));
    ASSERT_TRUE(PumpSockets([&] { return exchange == nullptr; }));
    for (int i = 0; i < 10; ++i)
        PumpSockets([] { return false; }, 5);
    // Only the first report was delivered, and the later pumps run without the deleted exchange
    // reporting again.
    EXPECT_EQ(target.reports.size(), 1u);
}

} // namespace
