// A streamed HTTPS download over loopback beside curl fetching the same file from the
// same local server, and the memory a 1 GiB streamed download adds to the process.
// Targets: at least 0.8 times curl's throughput; under 16 MB of added memory.

#include "HttpTestServer.h"
#include "NetTestSupport.h"
#include "TlsTestFixtures.h"

#include "net/ClsSocketHttp.h"
#include "net/HttpSettings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// 256 MiB, or 268,435,456 bytes, is the body each timed download must deliver in full.
constexpr int64_t kFileSize = int64_t(256) << 20;
// 1 GiB, or 1,073,741,824 bytes, for the memory benchmark, which is four times the timed file.
constexpr int64_t kLargeFileSize = int64_t(1) << 30;

// One server for every benchmark of the run: HTTPS on 127.0.0.1 with a CA of its own.
struct LocalServer {
    // The members are built in declaration order: the CA first, then the certificate it issues,
    // then the server that holds a pointer to that certificate. Reordering them would use an
    // unbuilt member.
    TestCertificateAuthority ca;
    ServerCertificate certificate = ca.Issue("bench-server", "IP:127.0.0.1");
    HttpTestServer server{&certificate};

    LocalServer()
    {
        // The reply spec is JSON text with the byte count written in decimal. For example, "/file"
        // gets {"status": 200, "pattern": 268435456}.
        server.Reply(R"({"status": 200, "pattern": )" + std::to_string(kFileSize) + "}", "/file", true);
        server.Reply(R"({"status": 200, "pattern": )" + std::to_string(kLargeFileSize) + "}", "/large", true);
        // The CA file goes into SSL_CERT_FILE, overwriting any earlier value, so the process's TLS
        // connections can verify the server's certificate.
        setenv("SSL_CERT_FILE", ca.CaFile().c_str(), 1);
        SetHttpPorts(server.TlsPort(), server.PlainPort());
    }
};

// The function-local static is built on the first call, so the server starts and the environment
// is set before the first download. All three benchmarks then share it until exit.
LocalServer& Local()
{
    static LocalServer local;
    return local;
}

// The resident set size in bytes.
int64_t ResidentBytes()
{
    // The second field of /proc/self/statm counts resident pages. If the read fails, both stay 0
    // and the result is 0.
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    // For example, 5,000 resident pages times a 4,096-byte page gives 20,480,000 bytes.
    return resident * sysconf(_SC_PAGESIZE);
}

// Streams one file into nothing, checking its bytes and sampling the memory.
class CountingTarget : public ClsSocketHttpTarget {
public:
    // This is the absolute offset of the next byte, used both for the pattern checks and for the
    // final length check by the caller.
    int64_t received = 0;
    int64_t peakResident = 0;
    // intact starts true and is only ever cleared. A single bad piece fails the whole download.
    bool connected = false, finished = false, success = false, intact = true;

    // A failed connect sets finished as well, so the connect wait in StreamDownload ends at once
    // instead of running to its limit.
    void OnHttpConnected(uintptr_t, int32_t result) override { connected = result == 0; finished = result != 0; }
    bool BeginResponseBody(uintptr_t, const ClsHttpResponse& response) override { return response.status == 200; }
    bool WriteResponseBody(uintptr_t, const void* data, int64_t length) override
    {
        // Only the first and last byte of each piece are compared at their absolute offsets. For
        // example, a 65,536-byte piece at offset 0 checks bytes 0 and 65,535, so a shifted or
        // dropped piece still shows.
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Spot checks keep the cost of checking out of the measurement.
        if (bytes[0] != PatternByte(static_cast<uint64_t>(received))
            || bytes[length - 1] != PatternByte(static_cast<uint64_t>(received + length - 1)))
            intact = false;
        received += length;
        // This is true only for the piece that crosses a 16 MiB boundary. For example, after a
        // 65,536-byte piece ending at 16,777,316, the remainder 100 is below 65,536, so memory is
        // sampled: about 64 samples per GiB.
        if ((received & ((int64_t(16) << 20) - 1)) < length)
            peakResident = std::max(peakResident, ResidentBytes());
        return true;
    }
    void OnHttpResponse(uintptr_t, bool ok, const ClsHttpResponse&, void*, int64_t, bool*) override { success = ok; }
    void OnHttpFinished(uintptr_t, bool) override { finished = true; }
};

// Connects, waits for the connection, sends one streamed GET and waits for the end. It returns
// true only if the response was ok and every spot check held; the byte count is left to the
// caller.
bool StreamDownload(const char* path, int64_t pieceSize, CountingTarget& target)
{
    ClsSocketHttp connection;
    connection.SetTarget(&target, 0);
    if (!connection.Open(true, true) || !connection.Connect("127.0.0.1", true))
        return false;
    // This is a bounded wait. A timeout leaves connected false, which is caught just below.
    PumpSockets([&] { return target.connected || target.finished; }, 10000);
    if (!target.connected)
        return false;
    ClsHttpRequest request;
    request.method = "GET";
    request.parts.path = path;
    ClsSocketHttpStreamLimits limits;
    // The piece size comes from the caller: the benchmark argument (64 KiB or 1 MiB), or 65,536
    // for the memory run.
    limits.pieceSize = pieceSize;
    if (!connection.SendStreamingRequest(request, 0, limits))
        return false;
    // This wait is far longer than the connect wait because a whole file must arrive.
    PumpSockets([&] { return target.finished; }, 600000);
    return target.success && target.intact;
}

void BM_StreamedTlsDownload(benchmark::State& state)
{
    LocalServer& local = Local();
    if (!local.server.IsRunning()) {
        state.SkipWithError("test server did not start");
        return;
    }
    for (auto _ : state) {
        // A fresh target for each iteration resets the byte count, the flags and the memory peak.
        CountingTarget target;
        // The exact length is checked as well, because a short body whose pieces all passed the
        // spot checks would still return true.
        if (!StreamDownload("/file", state.range(0), target) || target.received != kFileSize) {
            state.SkipWithError("download failed");
            return;
        }
    }
    // Bytes processed per iteration are the full file, so the reported rate compares directly with
    // BM_CurlDownload.
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Real time is used because the thread spends most of its time waiting on sockets, which CPU time
// would leave out.
BENCHMARK(BM_StreamedTlsDownload)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload(benchmark::State& state)
{
    LocalServer& local = Local();
    if (!local.server.IsRunning()) {
        state.SkipWithError("test server did not start");
        return;
    }
    // --fail turns HTTP errors into a nonzero exit, --noproxy '*' ignores proxy settings, and
    // --cacert trusts the same CA. Each iteration also pays for starting a curl process.
    std::string command = "curl --silent --show-error --fail --noproxy '*' --cacert '" + local.ca.CaFile()
                          + "' --output /dev/null https://127.0.0.1:" + std::to_string(local.server.TlsPort())
                          + "/file";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory a 1 GiB streamed download adds: the largest resident size seen during it
// minus the size before it.
void BM_StreamedDownloadMemory(benchmark::State& state)
{
    LocalServer& local = Local();
    if (!local.server.IsRunning()) {
        state.SkipWithError("test server did not start");
        return;
    }
    // This keeps the largest increase over all iterations and never goes below 0.
    int64_t added = 0;
    for (auto _ : state) {
        // This is sampled before the target exists, so the peak minus this value is what the
        // download added.
        int64_t before = ResidentBytes();
        CountingTarget target;
        if (!StreamDownload("/large", 65536, target) || target.received != kLargeFileSize) {
            state.SkipWithError("download failed");
            return;
        }
        added = std::max(added, target.peakResident - before);
    }
    state.SetBytesProcessed(state.iterations() * kLargeFileSize);
    // Megabytes here are 10^6 bytes, not MiB.
    state.counters["added_MB"] = static_cast<double>(added) / 1e6;
    state.counters["target_MB"] = 16;
}
// One 1 GiB download per run, because the peak is a per-process measure and the transfer is long.
BENCHMARK(BM_StreamedDownloadMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
