#include "net/ClsSocketWatcher.h"

#include "foundation/ClsMessageLoop.h"
#include "foundation/LogFile.h"
#include "foundation/TickCount.h"
#include "net/ClsSocket.h"
#include "net/SocketList.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ClsSocketWatcher* ClsSocketWatcher::s_running = nullptr;
bool ClsSocketWatcher::s_inPass = false;

namespace {

// Poll results that let a waiting write or read step go on. Errors and hang-ups are
// delivered to both, so the step itself finds out what happened.
constexpr short kWritable = POLLOUT | POLLERR | POLLHUP;
constexpr short kReadable = POLLIN | POLLERR | POLLHUP;

bool SameSets(const std::vector<pollfd>& a, const std::vector<pollfd>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].fd != b[i].fd || a[i].events != b[i].events)
            return false;
    }
    return true;
}

short WaitEvents(const ClsSocket& socket)
{
    return static_cast<short>((socket.HasWriteStep() ? POLLOUT : 0) | (socket.HasReadStep() ? POLLIN : 0));
}

// A UDP socket on 127.0.0.1 connected to itself: one byte sent on it wakes a poll.
int OpenWakeSocket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ClsSocketWatcher::~ClsSocketWatcher()
{
    Stop();
}

bool ClsSocketWatcher::Start(ClsMessageLoop& loop, ClsMessageTarget& application, uint32_t messageId)
{
    if (m_postLoop || s_running) {
        LogPrintf("Socket readiness watcher unavailable; using 500 ms polling\n");
        return false;
    }
    m_wakeHandle = OpenWakeSocket();
    if (m_wakeHandle < 0) {
        LogPrintf("Socket readiness watcher unavailable; using 500 ms polling\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_postLoop = &loop;
        m_application = &application;
        m_messageId = messageId;
        m_sets.clear();
        m_wakePending = m_postOutstanding = m_stopping = false;
    }
    s_running = this;
    SetThreadName("socket watcher");
    if (!ClsThread::Start(0)) {
        s_running = nullptr;
        m_postLoop = nullptr;
        m_application = nullptr;
        CloseWakeSocket();
        LogPrintf("Socket readiness watcher unavailable; using 500 ms polling\n");
        return false;
    }
    RebuildSets();
    return true;
}

void ClsSocketWatcher::Stop()
{
    if (!m_postLoop)
        return;
    if (s_running == this)
        s_running = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (!m_wakePending && send(m_wakeHandle, "w", 1, MSG_NOSIGNAL) == 1)
            m_wakePending = true;
    }
    Wake();
    ClsThread::Stop();
    // A poll message still queued for the watcher finds it stopped and is dropped.
    m_postLoop = nullptr;
    m_application = nullptr;
    CloseWakeSocket();
    m_wakePending = false;
    m_postOutstanding = false;
}

void ClsSocketWatcher::CloseWakeSocket()
{
    if (m_wakeHandle >= 0)
        close(m_wakeHandle);
    m_wakeHandle = -1;
}

void ClsSocketWatcher::RebuildSets()
{
    std::vector<pollfd> sets;
    sets.push_back({m_wakeHandle, POLLIN, 0});
    for (SocketListEntry* entry = TheSocketList().head; entry; entry = entry->next) {
        ClsSocket* socket = entry->socket;
        // Blocking sockets wait inside their calls; only the poll pass serves them.
        if (!socket || !socket->HasHandle() || !socket->IsNonBlocking())
            continue;
        short events = WaitEvents(*socket);
        if (events)
            sets.push_back({socket->Handle(), events, 0});
    }
    bool outstanding;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!SameSets(sets, m_sets)) {
            m_sets = std::move(sets);
            // A poll already running holds the old sets: interrupt it. While a post is
            // outstanding the thread is not polling; it takes the new sets when woken.
            if (!m_wakePending && !m_postOutstanding && send(m_wakeHandle, "w", 1, MSG_NOSIGNAL) == 1)
                m_wakePending = true;
        }
        outstanding = m_postOutstanding;
    }
    // While a post is outstanding a wake would only find it so and sleep again: the
    // handling of the post wakes the thread. (Every poll pass ends with a rebuild, so
    // this saves a thread switch per readiness message.)
    if (!outstanding)
        Wake();
}

bool ClsSocketWatcher::HandleMessage(uint32_t, void*)
{
    if (!m_postLoop)
        return true;
    bool result = m_application->HandleMessage(m_messageId, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_postOutstanding = false;
    }
    Wake();
    return result;
}

void ClsSocketWatcher::OnTick()
{
    std::vector<pollfd> sets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_postOutstanding)
            return;
        sets = m_sets;
    }
    int result = poll(sets.data(), sets.size(), 500);
    bool wakeAgain = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        if (result > 0 && !(sets[0].revents & POLLIN)) {
            // The next cycle starts once the core thread has handled the message.
            m_postOutstanding = m_postLoop->Post(this, m_messageId, nullptr);
            return;
        }
        if (result > 0) {
            char byte;
            if (recv(m_wakeHandle, &byte, 1, 0) < 0 && errno != EAGAIN)
                return;
            m_wakePending = false;
            wakeAgain = true;
        } else if (result == 0) {
            wakeAgain = true;
        }
        // A failed poll sleeps until the next rebuild wakes the thread.
    }
    if (wakeAgain)
        Wake();
}

bool ClsSocketWatcher::RunPollPass()
{
    SocketList& list = TheSocketList();
    std::vector<pollfd> sets;
    std::vector<SocketListEntry*> entries;
    for (SocketListEntry* entry = list.head; entry;) {
        ClsSocket* socket = entry->socket;
        if (!socket) {
            entry = RemoveSocketEntry(entry);
            continue;
        }
        entry->ready = 0;
        short events = socket->HasHandle() ? WaitEvents(*socket) : 0;
        if (events) {
            sets.push_back({socket->Handle(), events, 0});
            entries.push_back(entry);
        }
        entry = entry->next;
    }
    if (sets.empty()) {
        RebuildRunning();
        return true;
    }
    // Sockets listed during the walk below wait for the next pass.
    SocketListEntry* last = list.tail;
    if (poll(sets.data(), sets.size(), 0) < 0) {
        LogPrintf("poll() failed; error = %d\n", errno);
        return false;
    }
    for (size_t i = 0; i < sets.size(); ++i)
        entries[i]->ready = sets[i].revents;

    uint64_t now = TickCount();
    s_inPass = true;
    for (SocketListEntry* entry = list.head; entry;) {
        bool isLast = entry == last;
        ClsSocket* socket = entry->socket;
        if (socket && socket->HasHandle()) {
            bool timedOut = socket->IsTimedOut(now);
            int16_t ready = entry->ready;
            if (((ready & kWritable) || timedOut) && socket->HasWriteStep())
                socket->RunWriteStep(timedOut, now);
            // The write step may have closed or destroyed the socket.
            socket = entry->socket;
            if (socket && socket->HasHandle() && ((ready & kReadable) || timedOut) && socket->HasReadStep())
                socket->RunReadStep(timedOut, now);
        }
        socket = entry->socket;
        SocketListEntry* next = entry->next;
        if (!socket || !socket->HasHandle())
            next = RemoveSocketEntry(entry);
        if (isLast)
            break;
        entry = next;
    }
    s_inPass = false;
    RebuildRunning();
    return true;
}
