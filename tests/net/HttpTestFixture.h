/*
 * Each test gets a fresh environment from SetUp: the CA file, the ports, an empty proxy host and a
 * resolver that maps a.test to f.test onto the loopback, all undone again in TearDown. Tests drive
 * a ClsSocketHttp through Connect and Exchange, which pump sockets until RecordingHttpTarget has
 * logged the awaited event. The log is then read with Kinds, Count and Last, alongside what the
 * server recorded. The CA, certificate and server live in statics from SetUpTestSuite to
 * TearDownTestSuite, so all tests of a suite talk to one server process.
 */
#pragma once
// The shared set-up of the HTTP connection tests: one scripted server per test suite
// (plain and HTTPS with a test CA that the process trusts through SSL_CERT_FILE), the
// connection ports pointed at it, and a target that records every event.

#include "HttpTestServer.h"
#include "NetTestSupport.h"
#include "TlsTestFixtures.h"

#include "foundation/ProgramGlobals.h"
#include "net/ClsSocketHttp.h"
#include "net/HttpSettings.h"
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Copies with the explicit length, so bytes after an embedded NUL are kept.
inline std::string Str(const ClsString& text)
{
    return std::string(text.Text(), text.Length());
}

// One event of a connection, in the order they came.
struct HttpEvent {
    // The events are built by aggregate initialisation in member order (kind, result, success,
    // status, body), so reordering these fields changes what every Add call fills in.
    std::string kind; // "connected", "sent", "response", "disconnected", "finished"
    int32_t result = 0;
    bool success = false;
    int32_t status = 0;
    std::string body = "";
    // Only filled for "response" events, as a copy of the whole response.
    ClsHttpResponse response = {};
};

class RecordingHttpTarget : public ClsSocketHttpTarget {
public:
    std::vector<HttpEvent> events;
    // Called with the event just stored; the reference stays valid only until the next event is
    // appended.
    std::function<void(const HttpEvent&)> after;
    // Streaming: the request body source and what the response body delivered.
    std::function<bool(void*, int64_t, int64_t&)> readBody;
    // By default every response body is accepted for streaming.
    std::function<bool(const ClsHttpResponse&)> beginBody = [](const ClsHttpResponse&) { return true; };
    // When set, it takes the pieces instead of them being appended to streamed.
    std::function<bool(const void*, int64_t)> writeBody;
    std::string streamed;
    // Size of the biggest single piece WriteResponseBody was handed, whether or not writeBody
    // takes it.
    int64_t largestPiece = 0;

    void OnHttpConnected(uintptr_t, int32_t result) override { Add({"connected", result}); }
    void OnHttpRequestSent(uintptr_t, bool success, const ClsHttpRequest&, void*, int64_t, bool*) override
    {
        Add({"sent", 0, success});
    }
    void OnHttpResponse(uintptr_t, bool success, const ClsHttpResponse& response, void* body, int64_t length,
                        bool*) override
    {
        // A null body yields an empty string rather than reading length bytes.
        HttpEvent event{"response", 0, success, response.status,
                        body ? std::string(static_cast<char*>(body), static_cast<size_t>(length)) : ""};
        event.response = response;
        Add(event);
    }
    void OnHttpDisconnected(uintptr_t, int32_t result) override { Add({"disconnected", result}); }
    void OnHttpFinished(uintptr_t, bool success) override { Add({"finished", 0, success}); }
    bool ReadRequestBody(uintptr_t, void* buffer, int64_t capacity, int64_t& produced) override
    {
        return readBody && readBody(buffer, capacity, produced);
    }
    bool BeginResponseBody(uintptr_t, const ClsHttpResponse& response) override { return beginBody(response); }
    bool WriteResponseBody(uintptr_t, const void* data, int64_t length) override
    {
        largestPiece = std::max(largestPiece, length);
        if (writeBody)
            return writeBody(data, length);
        streamed.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }

    std::string Kinds() const
    {
        std::string kinds;
        for (const HttpEvent& event : events)
            kinds += (kinds.empty() ? "" : " ") + event.kind;
        return kinds;
    }
    int Count(const std::string& kind) const
    {
        int n = 0;
        for (const HttpEvent& event : events)
            n += event.kind == kind;
        return n;
    }
    const HttpEvent* Last(const std::string& kind) const
    {
        // Walks backwards so the most recent event of that kind is found; the pointer dangles once
        // events grows.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == kind)
                return &*it;
        }
        return nullptr;
    }

private:
    void Add(const HttpEvent& event)
    {
        events.push_back(event);
        if (after)
            after(events.back());
    }
};

class HttpServerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCertificateAuthority;
        s_certificate = new ServerCertificate(s_ca->Issue(
            "http-server", "IP:127.0.0.1,DNS:a.test,DNS:b.test,DNS:c.test,DNS:d.test,DNS:e.test,DNS:f.test"));
        s_server = new HttpTestServer(s_certificate);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_certificate;
        delete s_ca;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->IsRunning());
        // Set per test and removed in TearDown, so only tests of this fixture trust the test CA.
        setenv("SSL_CERT_FILE", s_ca->CaFile().c_str(), 1);
        SetHttpPorts(s_server->TlsPort(), s_server->PlainPort());
        g_proxyHost = "";
        SetHostResolver(ResolveTestHosts);
        // Sends the server's clear command so each test starts without what earlier tests left
        // there.
        s_server->Clear();
    }
    void TearDown() override
    {
        SetHostResolver(nullptr);
        SetHttpPorts(0, 0);
        g_proxyHost = "";
        unsetenv("SSL_CERT_FILE");
    }

    HttpTestServer& Server() { return *s_server; }

    // The names "a.test" to "f.test" stand for 127.0.0.1, so that tests can use several
    // hosts on the one local server; everything else resolves as usual.
    static bool ResolveTestHosts(const char* host, uint16_t port, ClsList<SocketAddress>& addresses)
    {
        size_t length = strlen(host);
        // Accepts exactly six characters, a letter from a to f followed by ".test"; "c.test"
        // passes, "g.test" and "ab.test" do not.
        if (length != 6 || strcmp(host + 1, ".test") != 0 || host[0] < 'a' || host[0] > 'f') {
            // Uninstalls itself around the real lookup so ResolveHost does not call back into this
            // function, then puts itself back.
            SetHostResolver(nullptr);
            bool found = ResolveHost(host, port, addresses);
            SetHostResolver(ResolveTestHosts);
            return found;
        }
        SocketAddress address;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof *v4;
        addresses.Append(address);
        return true;
    }

public:
    // A GET request for a path on the test server.
    static ClsHttpRequest Get(const char* path, const char* method = "GET")
    {
        ClsHttpRequest request;
        request.method = method;
        request.parts.path = path;
        return request;
    }

protected:

    // Opens and connects a non-blocking connection; true once OnHttpConnected(0) came.
    bool Connect(ClsSocketHttp& connection, RecordingHttpTarget& target, bool secure, bool keepAlive = true)
    {
        // The tag 7 is what the connection hands back to the target's callbacks.
        connection.SetTarget(&target, 7);
        if (!connection.Open(secure, true) || !connection.Connect("127.0.0.1", keepAlive))
            return false;
        // The pump's result is not used; the counts below decide.
        PumpSockets([&] { return target.Count("connected") > 0; });
        // Requires the target's log to have been empty before: the first event must be the single
        // "connected" and carry result 0.
        return target.Count("connected") == 1 && target.events[0].result == 0;
    }

    // Sends a request and waits for its end.
    bool Exchange(ClsSocketHttp& connection, RecordingHttpTarget& target, const ClsHttpRequest& request,
                  void* body = nullptr, int64_t length = 0)
    {
        // Counting the earlier "finished" events first lets one target serve several requests; the
        // wait ends on the next one.
        int finished = target.Count("finished");
        if (!connection.SendRequest(request, body, length))
            return false;
        return PumpSockets([&] { return target.Count("finished") > finished; });
    }

    static TestCertificateAuthority* s_ca;
    static ServerCertificate* s_certificate;
    static HttpTestServer* s_server;
};

inline TestCertificateAuthority* HttpServerTest::s_ca = nullptr;
inline ServerCertificate* HttpServerTest::s_certificate = nullptr;
inline HttpTestServer* HttpServerTest::s_server = nullptr;

// The server's pattern body of that length.
inline std::string PatternText(size_t length)
{
    // Builds the expected body byte by byte from PatternByte, so position i here matches position
    // i of what the server sends.
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(PatternByte(i));
    return text;
}
