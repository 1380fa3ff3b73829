#include "foundation/ClsThread.h"

#include "foundation/LogFile.h"
#include "foundation/TickCount.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <system_error>
#include <unordered_set>

namespace {

void DefaultExceptionHandler(const char* threadName, const char* what)
{
    LogPrintf("Thread %s ended by an exception: %s\n", threadName, what);
    CloseLogFile();
    exit(EXIT_FAILURE);
}

std::atomic<ThreadStartHook> g_startHook{nullptr};
std::atomic<ThreadExceptionHandler> g_exceptionHandler{DefaultExceptionHandler};

// The threads whose bodies run, so that a clock change reaches their interval waits.
struct RunningThreads {
    std::mutex mutex;
    std::unordered_set<ClsThread*> threads;
};

RunningThreads& Running()
{
    static RunningThreads running;
    return running;
}

class RunningEntry {
public:
    explicit RunningEntry(ClsThread* thread) : m_thread(thread)
    {
        std::lock_guard lock(Running().mutex);
        Running().threads.insert(thread);
    }
    ~RunningEntry()
    {
        std::lock_guard lock(Running().mutex);
        Running().threads.erase(m_thread);
    }

private:
    ClsThread* m_thread;
};

} // namespace

void SetThreadStartHook(ThreadStartHook hook)
{
    g_startHook = hook;
}

void SetThreadExceptionHandler(ThreadExceptionHandler handler)
{
    g_exceptionHandler = handler ? handler : DefaultExceptionHandler;
}

void NotifyTickCountChanged()
{
    std::lock_guard lock(Running().mutex);
    for (ClsThread* thread : Running().threads) {
        std::lock_guard threadLock(thread->m_mutex);
        thread->m_bodyEvent.notify_all();
    }
}

ClsThread::~ClsThread()
{
    if (!IsCurrentThread()) {
        Stop();
        return;
    }
    // Destroyed on its own thread (as exit-time destruction can do): it cannot wait
    // for itself, so it lets the thread end on its own.
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.detach();
}

bool ClsThread::Start(uint32_t intervalMs)
{
    std::unique_lock lock(m_mutex);
    m_interval = intervalMs;
    if (m_exists && !m_failed)
        return true;
    if (m_exists) {
        // An exception ended the last thread: collect it and start a new one.
        lock.unlock();
        Stop();
        lock.lock();
        m_interval = intervalMs;
    }
    m_started = false;
    m_stop = false;
    m_stopped = false;
    m_failed = false;
    try {
        m_thread = std::thread(ThreadEntry, this);
    } catch (const std::system_error& error) {
        LogPrintf("%s() failed; error = %d\n", "std::thread", error.code().value());
        return false;
    }
    m_exists = true;
    m_controlEvent.wait(lock, [this] { return m_started; });
    return !m_failed;
}

bool ClsThread::Stop()
{
    std::unique_lock lock(m_mutex);
    if (!m_exists)
        return true;
    m_stop = true;
    m_bodyEvent.notify_all();
    if (std::this_thread::get_id() == m_thread.get_id())
        return true;
    m_controlEvent.wait(lock, [this] { return m_stopped; });
    m_stopped = false;
    std::thread finished = std::move(m_thread);
    m_exists = false;
    lock.unlock();
    finished.join();
    return true;
}

bool ClsThread::Wake()
{
    // Already signalled: the body sees it before it waits again.
    if (m_exists.load() && m_wake.exchange(true))
        return true;
    {
        std::lock_guard lock(m_mutex);
        if (!m_exists)
            return false;
        m_wake = true;
    }
    // Notified after the unlock: a body woken on an idle processor would otherwise
    // find the mutex still held and sleep a second time until it is released.
    m_bodyEvent.notify_one(); // only the body waits for it
    return true;
}

bool ClsThread::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_exists && !m_failed;
}

uint32_t ClsThread::Interval() const
{
    return m_interval.load();
}

void ClsThread::SetThreadName(const char* name)
{
    std::lock_guard lock(m_mutex);
    snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

bool ClsThread::IsCurrentThread() const
{
    std::lock_guard lock(m_mutex);
    return m_exists && m_thread.get_id() == std::this_thread::get_id();
}

bool ClsThread::HasFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void ClsThread::ThreadEntry(ClsThread* thread)
{
    if (!thread)
        return;
    try {
        thread->Run();
        return;
    } catch (const std::exception& exception) {
        thread->Failed(exception.what());
    } catch (...) {
        thread->Failed("unknown exception");
    }
}

void ClsThread::Run()
{
    {
        RunningEntry running(this);
        {
            std::lock_guard lock(m_mutex);
            if (m_name[0])
                pthread_setname_np(pthread_self(), m_name);
        }
        if (ThreadStartHook hook = g_startHook)
            hook();
        OnStart();
        {
            std::lock_guard lock(m_mutex);
            m_started = true;
            m_controlEvent.notify_all();
        }
        for (;;) {
            uint32_t interval = Interval();
            if (interval != 0 ? WaitForStop(interval) : !WaitForWake())
                break;
            OnTick();
        }
        OnStop();
        // OpenSSL 3 releases its per-thread state by itself when the thread ends.
    }
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_controlEvent.notify_all();
}

void ClsThread::Failed(const char* what)
{
    char name[sizeof m_name];
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        snprintf(name, sizeof name, "%s", m_name[0] ? m_name : "(unnamed)");
    }
    OnFailed();
    {
        // Start and Stop must not wait for what this thread will never do now.
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_stopped = true;
        m_controlEvent.notify_all();
    }
    // From here the owner may stop and destroy this object.
    g_exceptionHandler.load()(name, what);
}

bool ClsThread::WaitForStop(uint32_t intervalMs)
{
    uint64_t deadline = TickCount() + intervalMs;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop) {
            m_stop = false;
            return true;
        }
        uint64_t now = TickCount();
        if (now >= deadline)
            return false;
        m_bodyEvent.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
}

bool ClsThread::WaitForWake()
{
    // A wake already there, and no stop: no lock needed. A wake that another thread
    // gives meanwhile finds it still set and merges into this one, as wakes do. (What a
    // wake is for, such as a queued message, reaches the body through its own lock.)
    if (!m_stop.load(std::memory_order_relaxed) && m_wake.load(std::memory_order_relaxed)) {
        m_wake.store(false, std::memory_order_relaxed);
        return true;
    }
    std::unique_lock lock(m_mutex);
    m_bodyEvent.wait(lock, [this] { return m_stop.load() || m_wake.load(); });
    if (m_stop.load()) {
        m_stop = false;
        return false;
    }
    m_wake = false;
    return true;
}
