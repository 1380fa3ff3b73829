#pragma once
// The local servers of the HTTP tests, each a child process on 127.0.0.1: the scripted
// HTTP/HTTPS server (http_test_server.py: queued replies, recorded requests), tinyproxy
// allowed to reach 127.0.0.1 only, and an SMTP server over implicit TLS
// (smtp_test_server.py on aiosmtpd).

#include "TlsTestFixtures.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A child process with a pipe to its standard input and one from its standard output;
// its standard error goes to a file. Ended (SIGTERM, then waited for) on destruction.
class TestProcess {
public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool Start(const std::vector<std::string>& arguments, const std::string& errorFile);
    bool IsRunning() const { return m_pid > 0; }
    bool WriteLine(const std::string& line);
    // One line of output without its newline; false after realMs or at the end.
    bool ReadLine(std::string& line, int realMs = 10000);
    void Stop();

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    int64_t bodyLength = 0;
    std::string bodySha256;
    std::string body; // the first MiB
    int connection = 0;
    bool tls = false;

    // The value of the first header of that name (any case), or "" when there is none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// The byte at an offset of the server's "pattern" bodies.
inline uint8_t PatternByte(uint64_t offset)
{
    return static_cast<uint8_t>(offset % 251);
}

class HttpTestServer {
public:
    // Plain HTTP always; HTTPS too when a certificate is given. A handler module (a
    // Python file with handle(record)) answers requests no queued reply matches.
    explicit HttpTestServer(const ServerCertificate* certificate = nullptr, const std::string& handler = "");
    ~HttpTestServer();
    bool IsRunning() const { return m_plainPort != 0; }
    uint16_t PlainPort() const { return m_plainPort; }
    uint16_t TlsPort() const { return m_tlsPort; }

    // Queues a reply (a JSON object, see http_test_server.py) for the next request on
    // that path (any path when empty), or for every one with repeat.
    bool Reply(const std::string& reply, const std::string& path = "", bool repeat = false,
               const std::string& method = "");
    std::vector<RecordedRequest> Requests();
    int Connections();
    void Clear();
    // Sends one command and returns its answer line ("" when none came).
    std::string Command(const std::string& json);

private:
    TestProcess m_process;
    uint16_t m_plainPort = 0;
    uint16_t m_tlsPort = 0;
    std::string m_errorFile;
};

// tinyproxy on 127.0.0.1 that forwards only to 127.0.0.1 (its filter denies every other
// host, its outgoing connections are bound to 127.0.0.1) and tunnels only to the given
// ports.
class TinyProxy {
public:
    explicit TinyProxy(const std::vector<uint16_t>& connectPorts);
    ~TinyProxy();
    bool IsRunning() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    // "127.0.0.1:port", the form of the process-wide proxy setting.
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    TestProcess m_process;
    std::string m_folder;
    uint16_t m_port = 0;
};

// An SMTP server on 127.0.0.1 over implicit TLS (aiosmtpd) that accepts AUTH LOGIN for
// one account and records each message it receives.
class SmtpTestServer {
public:
    SmtpTestServer(const ServerCertificate& certificate, const std::string& user, const std::string& password);
    ~SmtpTestServer();
    bool IsRunning() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }

    struct Message {
        std::string sender;
        std::vector<std::string> recipients;
        std::string data;
        int session = 0;
    };
    std::vector<Message> Messages();
    // Every command line the server received, in order ("AUTH" lines as they came).
    std::vector<std::string> Commands();
    int Sessions();

private:
    std::string Command(const std::string& json);
    TestProcess m_process;
    uint16_t m_port = 0;
};

// A free loopback port, bound once and released.
uint16_t FreeLoopbackPort();
// The folder of the test scripts.
std::string NetTestScript(const std::string& name);
