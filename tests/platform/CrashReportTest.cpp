/*
 * Tests the crash reporter. A child process installs the handlers for a scratch folder and then
 * crashes by a memory fault, abort, integer division by zero or stack overflow, and the parent
 * reads Lumenary.dmp from the folder. The report must name the signal, the faulting instruction,
 * the function in the backtrace and the thread's name, and end with a closing line. It must also
 * hold no memory contents and have mode 0600, while the process still dies of its own signal. A
 * SIGTERM or an ordinary exit leaves no report. Each report replaces the one before, and a link at
 * the report's path is not followed.
 */
#include "platform/CrashReport.h"

#include "TestSupport.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The functions that fail have external linkage so that the report can name them.
volatile uintptr_t g_unmappedAddress = 8;
// Volatile globals keep the compiler from working out these faults in advance. g_zero hides the
// divisor, and g_never keeps the recursion's stop condition unknown.
volatile int g_zero = 0;
volatile int g_dividend = 7;
volatile bool g_never = false;
// Holds the heap copy of the secret so it stays reachable until the crash.
char* g_heapSecret = nullptr;

// noinline keeps each function in its own frame so the backtrace can name it. This one writes
// through address 8, which the tests expect to raise SIGSEGV and be reported as 0x8.
__attribute__((noinline)) void LumenaryTestFaultingFunction()
{
    *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1;
}

// abort raises SIGABRT from within this function's frame.
__attribute__((noinline)) void LumenaryTestAbortingFunction()
{
    abort();
}

// Integer division by zero raises SIGFPE on the platforms these tests run on.
__attribute__((noinline)) void LumenaryTestDividingFunction()
{
    volatile int result = g_dividend / g_zero;
    (void)result;
}

// Each call has a 1024-byte frame and uses frame[0] after the recursive call returns, so the
// recursion cannot become a loop. It goes deeper until the stack overflows.
__attribute__((noinline)) int LumenaryTestRecursingFunction(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_never)
        return 0;
    return LumenaryTestRecursingFunction(depth + 1) + frame[0];
}

namespace {

// Copied onto the child's stack and heap; the report must not contain it.
constexpr const char* kSecret = "hunter2-session-token-0123456789";

struct Outcome {
    // Filled from WTERMSIG when the child was killed by a signal.
    int signal = 0; // the signal that ended the child, 0 when it exited
    bool hasReport = false;
    std::string report;
};

// Runs the action in a child process that installed the crash handlers with the folder
// as its content folder, after putting a secret on its stack and heap.
Outcome RunChild(const TestFolder& folder, void (*action)())
{
    pid_t pid = fork();
    if (pid == 0) {
        // A zero core limit means the crash leaves only the report behind.
        rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        volatile char stackSecret[64];
        // The loop runs up to strlen inclusive, so the terminating zero is copied as well: 33
        // bytes into the 64-byte buffer.
        for (size_t i = 0; i <= strlen(kSecret); ++i)
            stackSecret[i] = kSecret[i];
        g_heapSecret = strdup(kSecret);
        // Exit code 90 marks a failed install, which a test sees as a missing report rather than a
        // crash.
        if (!InstallCrashHandlers(ClsString((folder.Path() + "/").c_str()), ClsString("Lumenary")))
            _exit(90);
        action();
        // Reading stackSecret after the action keeps the stack copy alive until then; an action
        // that returns gives exit code 0.
        _exit(stackSecret[0] == 'h' ? 0 : 91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.hasReport = folder.Exists("Lumenary.dmp");
    outcome.report = folder.Read("Lumenary.dmp");
    return outcome;
}

// Runs body on a new thread and joins it. That thread first names itself and calls
// PrepareThreadForCrashReports, and a crash in body ends the whole child process.
void OnNamedWorker(void (*body)())
{
    std::thread worker([body] {
        // The report must show this name in quotes.
        pthread_setname_np(pthread_self(), "lum-worker");
        PrepareThreadForCrashReports();
        body();
    });
    worker.join();
}

} // namespace

TEST(CrashReportTest, AFatalSignalLeavesAReportNamingTheSignalThreadAndFunction)
{
    struct Case {
        const char* name;
        void (*action)();
        int signal;
        const char* signalLine;
        const char* function;
        const char* thread;
    };
    // The expected signal lines use the Linux numbers: 11 for SIGSEGV, 6 for SIGABRT and 8 for
    // SIGFPE.
    const Case cases[] = {
        {"invalid memory access", [] { LumenaryTestFaultingFunction(); }, SIGSEGV, "Signal: 11 (SIGSEGV)",
            "LumenaryTestFaultingFunction", nullptr},
        {"abort", [] { LumenaryTestAbortingFunction(); }, SIGABRT, "Signal: 6 (SIGABRT)",
            "LumenaryTestAbortingFunction", nullptr},
        {"division by zero", [] { LumenaryTestDividingFunction(); }, SIGFPE, "Signal: 8 (SIGFPE)",
            "LumenaryTestDividingFunction", nullptr},
        {"invalid memory access on a worker thread", [] { OnNamedWorker(LumenaryTestFaultingFunction); }, SIGSEGV,
            "Signal: 11 (SIGSEGV)", "LumenaryTestFaultingFunction", "\"lum-worker\""},
        {"stack overflow on a worker thread", [] { OnNamedWorker([] { LumenaryTestRecursingFunction(0); }); }, SIGSEGV,
            "Signal: 11 (SIGSEGV)", "LumenaryTestRecursingFunction", "\"lum-worker\""},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so every report checked comes from that case alone.
        TestFolder folder;
        Outcome outcome = RunChild(folder, c.action);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome.signal, c.signal) << "the process still dies of its signal";
        ASSERT_TRUE(outcome.hasReport);
        const std::string& report = outcome.report;
        EXPECT_NE(report.find(c.signalLine), std::string::npos) << report;
        EXPECT_NE(report.find("Faulting instruction: "), std::string::npos) << report;
        // The function name is searched for only after the "Backtrace:" line, so it must appear in
        // the backtrace itself.
        size_t backtrace = report.find("Backtrace:\n");
        ASSERT_NE(backtrace, std::string::npos) << report;
        EXPECT_NE(report.find(c.function, backtrace), std::string::npos) << report;
        EXPECT_NE(report.find("Thread: "), std::string::npos) << report;
        if (c.thread) {
            EXPECT_NE(report.find(c.thread), std::string::npos) << report;
        }
        EXPECT_NE(report.find("End of report\n"), std::string::npos) << report;
        EXPECT_EQ(report.find(kSecret), std::string::npos) << "no memory contents in the report";
        struct stat info;
        ASSERT_EQ(stat((folder / "Lumenary.dmp").c_str(), &info), 0);
        // The report file has mode 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(CrashReportTest, TheFaultingInstructionAndAddressAreNamed)
{
    TestFolder folder;
    Outcome outcome = RunChild(folder, [] { LumenaryTestFaultingFunction(); });
    ASSERT_TRUE(outcome.hasReport);
    size_t line = outcome.report.find("Faulting instruction: ");
    ASSERT_NE(line, std::string::npos);
    // Takes only the "Faulting instruction" line, so the function name must appear on that line
    // itself.
    std::string faulting = outcome.report.substr(line, outcome.report.find('\n', line) - line);
    EXPECT_NE(faulting.find("LumenaryTestFaultingFunction"), std::string::npos) << faulting;
    // The address written through, 8, is printed in hex.
    EXPECT_NE(outcome.report.find("Fault address: 0x8\n"), std::string::npos) << outcome.report;
}

TEST(CrashReportTest, TerminationAndOrdinaryExitLeaveNoReport)
{
    TestFolder folder;
    // SIGTERM still ends the child but is not treated as a crash.
    Outcome terminated = RunChild(folder, [] { raise(SIGTERM); });
    EXPECT_EQ(terminated.signal, SIGTERM);
    EXPECT_FALSE(terminated.hasReport);
    Outcome exited = RunChild(folder, [] {});
    EXPECT_EQ(exited.signal, 0);
    EXPECT_FALSE(exited.hasReport);
}

TEST(CrashReportTest, EachReportReplacesTheOneBefore)
{
    TestFolder folder;
    // Two reports in one process, then a clean exit: only the second cause remains, and with no
    // signal there is no Signal line.
    Outcome outcome = RunChild(folder, [] {
        WriteCrashReport("uncaught exception: first");
        WriteCrashReport("uncaught exception: second");
        _exit(0);
    });
    EXPECT_EQ(outcome.signal, 0);
    ASSERT_TRUE(outcome.hasReport);
    EXPECT_NE(outcome.report.find("Cause: uncaught exception: second\n"), std::string::npos) << outcome.report;
    EXPECT_EQ(outcome.report.find("first"), std::string::npos) << outcome.report;
    EXPECT_EQ(outcome.report.find("Signal:"), std::string::npos);

    // The same folder again. A written report followed by a fault is replaced by the signal
    // report.
    outcome = RunChild(folder, [] {
        WriteCrashReport("uncaught exception: before the crash");
        LumenaryTestFaultingFunction();
    });
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_NE(outcome.report.find("(SIGSEGV)"), std::string::npos);
    EXPECT_EQ(outcome.report.find("before the crash"), std::string::npos);
}

TEST(CrashReportTest, APlantedLinkIsNotFollowed)
{
    TestFolder folder;
    folder.Write("target", "untouched");
    // Puts a link at the report's own name, pointing at another file.
    ASSERT_EQ(symlink((folder / "target").c_str(), (folder / "Lumenary.dmp").c_str()), 0);
    Outcome outcome = RunChild(folder, [] { LumenaryTestFaultingFunction(); });
    EXPECT_EQ(outcome.signal, SIGSEGV);
    // After the crash, the link's target still holds its old content.
    EXPECT_EQ(folder.Read("target"), "untouched");
}
