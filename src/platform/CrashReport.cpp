#include "platform/CrashReport.h"

// Everything that runs once a signal has arrived is async-signal-safe: no allocation,
// no stdio, no locks; text is formatted by hand into a stack buffer and written with
// write(). backtrace() is called once at installation so that its unwinder library is
// loaded before it is needed inside a handler.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;

char g_reportPath[4096];
std::atomic<bool> g_installed{false};
// Held while a report is being written. A fatal signal takes it for good: the process
// ends once its report is written.
std::atomic<bool> g_writing{false};

class ReportWriter {
public:
    explicit ReportWriter(int descriptor) : m_descriptor(descriptor) {}
    ~ReportWriter() { Flush(); }

    void Text(const char* text)
    {
        for (; *text; ++text) {
            if (m_used == sizeof m_buffer)
                Flush();
            m_buffer[m_used++] = *text;
        }
    }
    void Number(uint64_t value, int minimumDigits = 1)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value || n < minimumDigits);
        char text[25];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = 0;
        Text(text);
    }
    void Hex(uint64_t value)
    {
        char text[19] = "0x";
        int n = 0;
        char digits[16];
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value);
        for (int i = 0; i < n; ++i)
            text[2 + i] = digits[n - 1 - i];
        text[2 + n] = 0;
        Text(text);
    }
    void Flush()
    {
        size_t done = 0;
        while (done < m_used) {
            ssize_t n = write(m_descriptor, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        m_used = 0;
    }

private:
    int m_descriptor;
    char m_buffer[512];
    size_t m_used = 0;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// "YYYY-MM-DD HH:MM:SS UTC" by arithmetic (the civil calendar from a day count), since
// the C library's time breakdown may take locks.
void WriteUtcTime(ReportWriter& out)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t seconds = now.tv_sec;
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2);
    out.Number(static_cast<uint64_t>(year), 4);
    out.Text("-");
    out.Number(static_cast<uint64_t>(month), 2);
    out.Text("-");
    out.Number(static_cast<uint64_t>(day), 2);
    out.Text(" ");
    out.Number(static_cast<uint64_t>(secondOfDay / 3600), 2);
    out.Text(":");
    out.Number(static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
    out.Text(":");
    out.Number(static_cast<uint64_t>(secondOfDay % 60), 2);
    out.Text(" UTC");
}

void* InstructionPointer(void* context)
{
    if (!context)
        return nullptr;
    auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return reinterpret_cast<void*>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(machine->pc);
#else
    (void)machine;
    return nullptr;
#endif
}

// The report for the calling thread. With a signal, the backtrace starts at the
// faulting instruction; the handler's own frames are left out.
void WriteReport(int signal, const siginfo_t* info, void* context, const char* cause)
{
    int descriptor = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return;
    {
        ReportWriter out(descriptor);
        out.Text("Crash report\nTime: ");
        WriteUtcTime(out);
        out.Text("\nProcess: ");
        out.Number(static_cast<uint64_t>(getpid()));
        char threadName[17] = {};
        prctl(PR_GET_NAME, threadName, 0, 0, 0);
        out.Text("\nThread: ");
        out.Number(static_cast<uint64_t>(gettid()));
        out.Text(" \"");
        out.Text(threadName);
        out.Text("\"\n");
        if (signal) {
            out.Text("Signal: ");
            out.Number(static_cast<uint64_t>(signal));
            out.Text(" (");
            out.Text(SignalName(signal));
            out.Text("), code ");
            if (info->si_code < 0) {
                out.Text("-");
                out.Number(static_cast<uint64_t>(-static_cast<int64_t>(info->si_code)));
            } else {
                out.Number(static_cast<uint64_t>(info->si_code));
            }
            out.Text("\n");
            if (signal != SIGABRT && info->si_code > 0) {
                out.Text("Fault address: ");
                out.Hex(reinterpret_cast<uintptr_t>(info->si_addr));
                out.Text("\n");
            } else if (info->si_code == SI_USER || info->si_code == SI_TKILL) {
                out.Text("Sent by process: ");
                out.Number(static_cast<uint64_t>(info->si_pid));
                out.Text("\n");
            }
        }
        if (cause) {
            out.Text("Cause: ");
            out.Text(cause);
            out.Text("\n");
        }
        out.Flush();

        void* frames[kMaxFrames];
        int count = backtrace(frames, kMaxFrames);
        void* faulting = InstructionPointer(context);
        int first = 0;
        for (int i = 0; faulting && i < count; ++i)
            if (frames[i] == faulting) {
                first = i;
                break;
            }
        if (faulting) {
            out.Text("Faulting instruction: ");
            out.Flush();
            backtrace_symbols_fd(&faulting, 1, descriptor);
        }
        // Callers' entries are return addresses: one byte back names the call itself,
        // not whatever follows it (a call to a function that never returns is often the
        // last instruction of its function).
        for (int i = 0; i < count; ++i)
            if (frames[i] != faulting)
                frames[i] = static_cast<char*>(frames[i]) - 1;
        out.Text("Backtrace:\n");
        out.Flush();
        backtrace_symbols_fd(frames + first, count - first, descriptor);
        out.Text("End of report\n");
    }
    fsync(descriptor);
    close(descriptor);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    // A second thread failing meanwhile waits here for the first report to end the
    // process; after ten seconds it gives up and dies without a report of its own.
    bool expected = false;
    for (int waited = 0; !g_writing.compare_exchange_strong(expected, true) && waited < 1000; ++waited) {
        expected = false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (!expected)
        WriteReport(signal, info, context, nullptr);
    // Die of the same signal: with the default action back, the signal raised here is
    // delivered as soon as this handler returns (a fault would also simply recur).
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);
    errno = savedErrno;
}

struct AlternateStack {
    void* memory = nullptr;
    ~AlternateStack()
    {
        if (!memory)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        free(memory);
    }
};

thread_local AlternateStack t_alternateStack;

} // namespace

bool PrepareThreadForCrashReports()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true; // this thread has one already
    size_t size = 64 * 1024;
    long minimum = sysconf(_SC_MINSIGSTKSZ);
    if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size)
        size = static_cast<size_t>(minimum) * 4;
    void* memory = malloc(size);
    if (!memory)
        return false;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        free(memory);
        return false;
    }
    t_alternateStack.memory = memory;
    return true;
}

bool InstallCrashHandlers(const ClsString& contentFolder, const ClsString& productName)
{
    size_t length = contentFolder.Length() + productName.Length() + 4;
    if (length >= sizeof g_reportPath || productName.IsEmpty())
        return false;
    char path[sizeof g_reportPath];
    memcpy(path, contentFolder.Text(), contentFolder.Length());
    memcpy(path + contentFolder.Length(), productName.Text(), productName.Length());
    memcpy(path + contentFolder.Length() + productName.Length(), ".dmp", 5);
    memcpy(g_reportPath, path, length + 1);

    void* warmUp[1];
    backtrace(warmUp, 1);
    bool ok = PrepareThreadForCrashReports();
    for (int signal : kFatalSignals) {
        struct sigaction action = {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    }
    g_installed = true;
    return ok;
}

void WriteCrashReport(const char* cause)
{
    if (!g_installed)
        return;
    bool expected = false;
    if (!g_writing.compare_exchange_strong(expected, true))
        return; // another thread is writing one
    WriteReport(0, nullptr, nullptr, cause ? cause : "");
    g_writing = false;
}

ClsString CrashReportPath()
{
    return g_installed ? ClsString(g_reportPath) : ClsString();
}
