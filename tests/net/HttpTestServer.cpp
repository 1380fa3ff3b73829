/*
 * Test doubles that run as child processes: the HTTP and SMTP test servers are Python scripts, and
 * TinyProxy runs tinyproxy from a generated configuration. TestProcess starts each child with its
 * standard input and output on pipes and its error output in a file. The script servers answer one
 * JSON line per command line. StartScript reads the first line, which names the ports. Command
 * writes a request and waits for the reply, which Requests, Messages and the others parse into
 * plain structs; an unparsable or missing reply yields an empty list or -1. Destructors send a
 * quit command, then Stop closes the pipes, signals and reaps the child.
 */
#include "HttpTestServer.h"

#include "NetTestSupport.h"

#include "foundation/Base64.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Debian's interpreter: it has the packaged aiosmtpd, whatever python3 is first on PATH.
constexpr const char kPython[] = "/usr/bin/python3";

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool ParseAnswer(const std::string& line, ClsJson& value)
{
    ClsJsonParser parser;
    ClsString error;
    // Errors are dropped; callers only see false, and an empty line from a failed Command also
    // parses as false.
    return parser.Parse(ClsString::FromBytes(line.data(), line.size()), value, error);
}

std::string Text(const ClsJson& value)
{
    const ClsString& text = value.StringValue();
    return std::string(text.Text(), text.Length());
}

std::string DecodeBase64(const std::string& text)
{
    if (text.empty())
        return "";
    uint32_t count = 0;
    // The decoded buffer is released with free below; if decoding fails and bytes is null, the
    // result is empty.
    uint8_t* bytes = Base64Decode(text.data(), static_cast<uint32_t>(text.size()), count);
    std::string out(reinterpret_cast<char*>(bytes), bytes ? count : 0);
    free(bytes);
    return out;
}

// Starts a script and reads its first line, a JSON object with the ports.
bool StartScript(TestProcess& process, const std::vector<std::string>& arguments, const std::string& errorFile,
                 ClsJson& ports)
{
    std::string line;
    // Waits up to 20 seconds for the first line, which covers the script's start-up.
    return process.Start(arguments, errorFile) && process.ReadLine(line, 20000) && ParseAnswer(line, ports);
}

std::string TempFolder(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder; on failure an empty string is
    // returned.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace

std::string NetTestScript(const std::string& name)
{
    return std::string(LUMENARY_NET_TEST_DIR) + "/" + name;
}

uint16_t FreeLoopbackPort()
{
    uint16_t port = 0;
    // Binds to port 0 so the system picks a port, then closes the probe at once and returns that
    // number, or 0 if binding failed.
    int probe = RawListen(AF_INET, SOCK_STREAM, port);
    if (probe >= 0)
        close(probe);
    return port;
}

// ---- TestProcess ----

TestProcess::~TestProcess()
{
    Stop();
}

bool TestProcess::Start(const std::vector<std::string>& arguments, const std::string& errorFile)
{
    // Both pipes are close-on-exec; dup2 onto descriptors 0 and 1 clears that flag for the child's
    // copies, so the child keeps only those two ends.
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    // execve-style argv needs non-const char pointers, so the strings are copied and pointed into.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Error output goes to the given file, truncated and readable by the owner only, or to
    // /dev/null when no file is named.
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH, which is how a bare name such as "tinyproxy" is
    // found.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends in every case, so a read returns end of file once the
    // child exits and the child sees end of file when m_input is closed.
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return false;
    }
    m_pid = pid;
    m_input = input[1];
    m_output = output[0];
    return true;
}

bool TestProcess::WriteLine(const std::string& line)
{
    if (m_input < 0)
        return false;
    std::string text = line + "\n";
    size_t offset = 0;
    while (offset < text.size()) {
        // Loops over short writes; an error or a zero-byte write ends with false.
        ssize_t n = write(m_input, text.data() + offset, text.size() - offset);
        if (n <= 0)
            return false;
        offset += static_cast<size_t>(n);
    }
    return true;
}

bool TestProcess::ReadLine(std::string& line, int realMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        // Data read past a newline stays in m_pending for the next call, so lines split across
        // reads or sent together are each returned once, without their newline.
        size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        // The remaining time is recomputed on each turn, so a poll that times out or is
        // interrupted loops back here and ends with false once the deadline has passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_output < 0 || left.count() <= 0)
            return false;
        pollfd wait{m_output, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        ssize_t n = read(m_output, buffer, sizeof buffer);
        // End of file or a read error fails at once, even with a partial line buffered.
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

void TestProcess::Stop()
{
    if (m_input >= 0)
        close(m_input);
    if (m_output >= 0)
        close(m_output);
    // Resetting to -1 makes a second Stop, such as the destructor's after an explicit one, do
    // nothing.
    m_input = m_output = -1;
    if (m_pid > 0) {
        // Sends SIGTERM and then waits without a timeout to reap the child.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

// ---- RecordedRequest ----

std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        // Names compare case-insensitively and the first match wins; a missing header and an empty
        // value both return an empty string, which HasHeader tells apart.
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const
{
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

// ---- HttpTestServer ----

HttpTestServer::HttpTestServer(const ServerCertificate* certificate, const std::string& handler)
{
    std::vector<std::string> arguments = {kPython, NetTestScript("http_test_server.py")};
    if (certificate) {
        arguments.insert(arguments.end(), {"--cert", certificate->certificateFile, "--key", certificate->keyFile});
        // Without a certificate m_errorFile stays empty, so the server's error output goes to
        // /dev/null.
        m_errorFile = certificate->certificateFile + ".http-server.err";
    }
    if (!handler.empty())
        arguments.insert(arguments.end(), {"--handler", handler});
    ClsJson ports;
    // If the script does not start or its first line is not JSON, the ports are left unset.
    if (!StartScript(m_process, arguments, m_errorFile, ports))
        return;
    m_plainPort = static_cast<uint16_t>(ports.Member("plain").ToInt64());
    m_tlsPort = static_cast<uint16_t>(ports.Member("tls").ToInt64());
}

HttpTestServer::~HttpTestServer()
{
    if (m_process.IsRunning())
        m_process.WriteLine("{\"op\": \"quit\"}");
    m_process.Stop();
}

std::string HttpTestServer::Command(const std::string& json)
{
    std::string line;
    if (!m_process.WriteLine(json) || !m_process.ReadLine(line))
        return "";
    return line;
}

bool HttpTestServer::Reply(const std::string& reply, const std::string& path, bool repeat, const std::string& method)
{
    // The reply is spliced in as raw JSON, while path and method are quoted by JsonText.
    std::string command = "{\"op\": \"reply\", \"reply\": " + reply;
    if (!path.empty())
        command += ", \"path\": " + JsonText(path);
    if (!method.empty())
        command += ", \"method\": " + JsonText(method);
    if (repeat)
        command += ", \"repeat\": true";
    command += "}";
    // Success is recognised by the literal text "ok": true in the reply line, so it depends on the
    // script writing exactly that spacing.
    return Command(command).find("\"ok\": true") != std::string::npos;
}

std::vector<RecordedRequest> HttpTestServer::Requests()
{
    std::vector<RecordedRequest> requests;
    ClsJson answer;
    if (!ParseAnswer(Command("{\"op\": \"requests\"}"), answer))
        return requests;
    const ClsJson& list = answer.Member("requests");
    for (uint64_t i = 0; i < list.Size(); ++i) {
        const ClsJson& item = list.Element(i);
        RecordedRequest request;
        request.method = Text(item.Member("method"));
        request.target = Text(item.Member("target"));
        request.version = Text(item.Member("version"));
        const ClsJson& headers = item.Member("headers");
        for (uint64_t h = 0; h < headers.Size(); ++h)
            request.headers.emplace_back(Text(headers.Element(h).Element(0)), Text(headers.Element(h).Element(1)));
        request.bodyLength = item.Member("body_length").ToInt64();
        request.bodySha256 = Text(item.Member("body_sha256"));
        // The body comes base64-encoded so that arbitrary bytes survive the JSON line.
        request.body = DecodeBase64(Text(item.Member("body_b64")));
        request.connection = static_cast<int>(item.Member("connection").ToInt64());
        request.tls = item.Member("tls").ToBool();
        requests.push_back(std::move(request));
    }
    return requests;
}

int HttpTestServer::Connections()
{
    ClsJson answer;
    if (!ParseAnswer(Command("{\"op\": \"stats\"}"), answer))
        return -1;
    return static_cast<int>(answer.Member("connections").ToInt64());
}

void HttpTestServer::Clear()
{
    Command("{\"op\": \"clear\"}");
}

// ---- TinyProxy ----

TinyProxy::TinyProxy(const std::vector<uint16_t>& connectPorts)
{
    m_folder = TempFolder("lumenary-net-proxy");
    if (m_folder.empty())
        return;
    uint16_t port = FreeLoopbackPort();
    std::ofstream(m_folder + "/filter") << "^127\\.0\\.0\\.1$\n";
    std::ofstream config(m_folder + "/tinyproxy.conf");
    config << "Port " << port << "\n"
           << "Listen 127.0.0.1\n"
           << "Bind 127.0.0.1\n"
           << "Allow 127.0.0.1\n"
           << "Timeout 60\n"
           << "MaxClients 32\n"
           << "LogLevel Error\n"
           << "DisableViaHeader Yes\n"
           << "Filter \"" << m_folder << "/filter\"\n"
           << "FilterType ere\n"
           << "FilterDefaultDeny Yes\n";
    for (uint16_t connectPort : connectPorts)
        config << "ConnectPort " << connectPort << "\n";
    // With no ports given, one ConnectPort 0 line is written instead of none.
    if (connectPorts.empty())
        config << "ConnectPort 0\n";
    // Closed before the start so the configuration is fully written when tinyproxy reads it.
    config.close();
    // -d keeps tinyproxy in the foreground, so the spawned pid stays the process that Stop
    // signals.
    if (!m_process.Start({"tinyproxy", "-d", "-c", m_folder + "/tinyproxy.conf"}, m_folder + "/tinyproxy.err"))
        return;
    // Ready once it accepts connections.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Tries to connect every 10 ms for up to 10 seconds; m_port is only set once a connection
    // succeeds.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = RawConnect(AF_INET, port);
        if (fd >= 0) {
            close(fd);
            m_port = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TinyProxy::~TinyProxy()
{
    m_process.Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        // Removes the folder with its configuration, filter and error file; failures are ignored.
        std::filesystem::remove_all(m_folder, ignored);
    }
}

// ---- SmtpTestServer ----

SmtpTestServer::SmtpTestServer(const ServerCertificate& certificate, const std::string& user,
                               const std::string& password)
{
    ClsJson ports;
    // The certificate and the credentials are passed to the script, which also reports its port in
    // its first line.
    if (!StartScript(m_process,
                     {kPython, NetTestScript("smtp_test_server.py"), "--cert", certificate.certificateFile, "--key",
                      certificate.keyFile, "--user", user, "--password", password},
                     certificate.certificateFile + ".smtp-server.err", ports))
        return;
    m_port = static_cast<uint16_t>(ports.Member("port").ToInt64());
}

SmtpTestServer::~SmtpTestServer()
{
    if (m_process.IsRunning())
        m_process.WriteLine("{\"op\": \"quit\"}");
    m_process.Stop();
}

std::string SmtpTestServer::Command(const std::string& json)
{
    std::string line;
    if (!m_process.WriteLine(json) || !m_process.ReadLine(line))
        return "";
    return line;
}

std::vector<SmtpTestServer::Message> SmtpTestServer::Messages()
{
    std::vector<Message> messages;
    ClsJson answer;
    if (!ParseAnswer(Command("{\"op\": \"messages\"}"), answer))
        return messages;
    const ClsJson& list = answer.Member("messages");
    for (uint64_t i = 0; i < list.Size(); ++i) {
        const ClsJson& item = list.Element(i);
        Message message;
        message.sender = Text(item.Member("sender"));
        const ClsJson& recipients = item.Member("recipients");
        // Recipients keep the order the script lists them in.
        for (uint64_t r = 0; r < recipients.Size(); ++r)
            message.recipients.push_back(Text(recipients.Element(r)));
        message.data = Text(item.Member("data"));
        message.session = static_cast<int>(item.Member("session").ToInt64());
        messages.push_back(std::move(message));
    }
    return messages;
}

std::vector<std::string> SmtpTestServer::Commands()
{
    std::vector<std::string> commands;
    ClsJson answer;
    if (!ParseAnswer(Command("{\"op\": \"commands\"}"), answer))
        return commands;
    const ClsJson& list = answer.Member("commands");
    for (uint64_t i = 0; i < list.Size(); ++i)
        commands.push_back(Text(list.Element(i)));
    return commands;
}

int SmtpTestServer::Sessions()
{
    ClsJson answer;
    if (!ParseAnswer(Command("{\"op\": \"sessions\"}"), answer))
        return -1;
    return static_cast<int>(answer.Member("sessions").ToInt64());
}
