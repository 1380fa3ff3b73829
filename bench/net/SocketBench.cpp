// Readable-to-callback latency of the readiness thread beside a plain poll loop, and a
// full TLS handshake (with the per-connection trust store) beside `openssl s_time`.

#include "NetTestSupport.h"
#include "TlsTestFixtures.h"

#include "net/ClsSocketWatcher.h"
#include "net/SocketAddress.h"
#include "net/TrustBundle.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for one timestamp written by another thread.
struct Arrival {
    // done is the handoff flag between Mark and Wait, and at holds the stamped time.
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    Clock::time_point at;

    void Mark()
    {
        // The time is taken before locking, so waiting for the mutex is not counted as latency.
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        at = now;
        done = true;
        arrived.notify_one();
    }
    Clock::time_point Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [this] { return done; });
        // Clearing done makes the next Wait block until a new Mark. If two Marks come before a
        // Wait, the earlier time is overwritten.
        done = false;
        return at;
    }
};

// Sorts a copy and takes index floor(p × (n − 1)). For 2,000 samples, p = 0.99 gives index 1,979
// and p = 0.5 gives index 999.
double Percentile(std::vector<double> samples, double p)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(p * (samples.size() - 1))];
}

void SendByte(int sender, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void BM_ReadableToCallback(benchmark::State& state)
{
    constexpr int kSamples = 2000;
    Arrival ours, plain;
    // The port is set inside core.Run and read by this thread, hence the atomic.
    std::atomic<uint16_t> ourPort{0};
    std::atomic<bool> stop{false};

    // The core loop: the socket, the readiness thread and the handling of its posts.
    RecordingSocket socket;
    ClsSocketWatcher watcher;
    TestCore core;
    char buffer[16];
    // Setup goes through core.Run so the socket and the watcher are created on the core loop.
    core.Run([&] {
        socket.SetBindAddress("127.0.0.1");
        socket.Open(false, true, false, false);
        socket.Listen(0, false, false);
        // Only a positive count stamps an arrival. The next Receive is issued after the stamp, so
        // its cost does not count.
        socket.onReceived = [&](int32_t n) {
            if (n > 0) {
                ours.Mark();
                socket.Receive(buffer, sizeof buffer, 0);
            }
        };
        // This first Receive is posted before the watcher starts, so the first datagram has a
        // pending receive.
        socket.Receive(buffer, sizeof buffer, 0);
        watcher.Start(core.Loop(), core.Application());
        // The port is read after listening, so the sender knows where to aim.
        ourPort = socket.LocalPort();
    });
    // The plain loop: one thread in poll on one datagram socket.
    uint16_t plainPort = 0;
    // RawListen returns the socket and writes the chosen port into plainPort.
    int plainSocket = RawListen(AF_INET, SOCK_DGRAM, plainPort);
    std::thread plainThread([&] {
        char buffer[16];
        while (!stop) {
            pollfd wait{plainSocket, POLLIN, 0};
            // The 100 timeout lets the loop see stop regularly when no datagram comes.
            if (poll(&wait, 1, 100) == 1 && recv(plainSocket, buffer, sizeof buffer, 0) > 0)
                plain.Mark();
        }
    });
    // One unbound datagram socket sends to both paths.
    int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<double> oursUs, plainUs;
    for (auto _ : state) {
        oursUs.clear();
        plainUs.clear();
        // The sends alternate between the two paths, so both see the same load. Each Wait blocks
        // until its path stamps.
        for (int i = 0; i < kSamples; ++i) {
            auto start = Clock::now();
            SendByte(sender, ourPort);
            // The Wait returns the time stamped by the callback, not the time this thread woke, so
            // waking here adds nothing.
            oursUs.push_back(std::chrono::duration<double, std::micro>(ours.Wait() - start).count());
            start = Clock::now();
            SendByte(sender, plainPort);
            plainUs.push_back(std::chrono::duration<double, std::micro>(plain.Wait() - start).count());
        }
    }
    // stop is set before teardown. The plain thread then leaves after at most one poll timeout.
    stop = true;
    core.Run([&] {
        watcher.Stop();
        socket.Close();
    });
    plainThread.join();
    close(sender);
    close(plainSocket);

    // The sample lists are cleared each iteration, so only the last iteration's samples count;
    // there is a single one.
    double oursP99 = Percentile(oursUs, 0.99);
    double plainP99 = Percentile(plainUs, 0.99);
    state.counters["watcher_p50_us"] = Percentile(oursUs, 0.5);
    state.counters["watcher_p99_us"] = oursP99;
    state.counters["poll_p50_us"] = Percentile(plainUs, 0.5);
    state.counters["poll_p99_us"] = plainP99;
    state.counters["p99_ratio"] = oursP99 / plainP99; // target: at most 2
}
BENCHMARK(BM_ReadableToCallback)->Iterations(1)->Unit(benchmark::kMillisecond);

// Connections per second of `openssl s_time -new` over the given seconds.
double OpenSslTimeMsPerHandshake(uint16_t port, const std::string& caFile, int seconds)
{
    // -new makes each connection do a full handshake. stderr is discarded and only stdout is
    // parsed.
    std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time "
                          + std::to_string(seconds) + " -CAfile " + caFile + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[4096];
    long connections = 0;
    while (fgets(line, sizeof line, pipe)) {
        long n = 0;
        // The last line that parses as "N connections in …" and lacks "real seconds" wins.
        if (sscanf(line, "%ld connections in %*f", &n) == 1 && strstr(line, "real seconds") == nullptr)
            connections = n;
    }
    pclose(pipe);
    // For example, 1,500 connections in 3 seconds gives 3 × 1000 / 1500 = 2 ms per handshake. It
    // is 0 if the pipe failed or no line parsed.
    return connections > 0 ? seconds * 1000.0 / static_cast<double>(connections) : 0;
}

void BM_TlsHandshakeWithTrustStore(benchmark::State& state)
{
    TestCertificateAuthority ca;
    // The certificate names both localhost and 127.0.0.1. The connections below use "localhost".
    ServerCertificate certificate = ca.Issue("bench", "DNS:localhost,IP:127.0.0.1");
    // A bundle the size of the built-in one, with the test CA added.
    std::string bundleFile = ca.Folder() + "/https-ca.pem";
    {
        // The stream closes at the end of this scope, so the bundle is complete before the server
        // and clients read it.
        std::ofstream out(bundleFile, std::ios::binary);
        out << BuildTrustBundleText().Text() << ca.CaPem();
    }
    // This setting is process-wide and is removed again after the measurements.
    setenv("SSL_CERT_FILE", bundleFile.c_str(), 1);
    OpenSslServer server(certificate);
    if (!server.IsRunning()) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    // The first connection parses the bundle; later ones share the parsed store while
    // the file stays the same.
    auto coldStart = Clock::now();
    {
        RecordingDataSocket socket;
        socket.Open(true, true, true, false);
        socket.Connect("localhost", server.Port(), 10000);
        PumpSockets([&] { return !socket.connected.empty(); });
    }
    double coldMs = std::chrono::duration<double, std::milli>(Clock::now() - coldStart).count();
    int failures = 0;
    for (auto _ : state) {
        RecordingDataSocket socket;
        socket.Open(true, true, true, false);
        socket.Connect("localhost", server.Port(), 10000);
        PumpSockets([&] { return !socket.connected.empty(); });
        // An empty result means the pump gave up waiting. A nonzero first entry means the connect
        // failed.
        if (socket.connected.empty() || socket.connected[0] != 0)
            ++failures;
        socket.Close();
    }
    auto start = Clock::now();
    // Time a few handshakes outside the framework's loop to compare on the same scale.
    constexpr int kOwn = 200;
    for (int i = 0; i < kOwn; ++i) {
        RecordingDataSocket socket;
        socket.Open(true, true, true, false);
        socket.Connect("localhost", server.Port(), 10000);
        PumpSockets([&] { return !socket.connected.empty(); });
    }
    // The average over kOwn handshakes, on the same milliseconds-per-handshake scale as s_time.
    double ownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kOwn;
    // s_time runs for 3 seconds and is given the CA file alone, not the full bundle.
    double openSslMs = OpenSslTimeMsPerHandshake(server.Port(), ca.CaFile(), 3);
    unsetenv("SSL_CERT_FILE");
    state.counters["failures"] = failures;
    state.counters["own_ms"] = ownMs;
    state.counters["cold_ms"] = coldMs;
    state.counters["s_time_ms"] = openSslMs;
    // The ratio is 0 when s_time produced no count, so a failed reference cannot divide by 0.
    state.counters["ratio"] = openSslMs > 0 ? ownMs / openSslMs : 0; // target: at most 1.5
}
BENCHMARK(BM_TlsHandshakeWithTrustStore)->Unit(benchmark::kMillisecond);

} // namespace
