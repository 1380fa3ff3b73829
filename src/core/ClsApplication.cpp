#include "core/ClsApplication.h"

#include "data/ClsDatabase.h"
#include "foundation/ClsKeyboardManager.h"
#include "foundation/ThreadRandom.h"

#include <atomic>
#include <ctime>

namespace {

constexpr uint32_t kSocketPollPeriod = 500;
std::atomic<ClsApplication*> g_application{nullptr};

} // namespace

ClsApplication::ClsApplication()
{
    g_application = this;
}

ClsApplication::~ClsApplication()
{
    ClsApplication* expected = this;
    g_application.compare_exchange_strong(expected, nullptr);
    // The members go next: the watcher stops its thread, the timer and the loop theirs.
    m_watcher.Stop();
    m_pollTimer.Stop();
}

ClsApplication* ClsApplication::Instance()
{
    return g_application;
}

bool ClsApplication::HandleMessage(uint32_t messageId, void*)
{
    switch (messageId) {
    case kApplicationSocketPoll:
        return ClsSocketWatcher::RunPollPass();
    case kApplicationStart:
        return Start();
    case kApplicationSuspend:
        return Suspend();
    case kApplicationResume:
        return Resume();
    case kApplicationStop:
        return Stop();
    default:
        return false;
    }
}

bool ClsApplication::Start()
{
    SeedThreadRandom(uint32_t(time(nullptr)));
    m_pollTimer.Start(&m_coreLoop, this, kApplicationSocketPoll, 0, kSocketPollPeriod);
    // Once per process: a second application object leaves the running watcher alone.
    // A failed start logs that sockets fall back to the timer's polling.
    if (!ClsSocketWatcher::Running() && !m_watcher.IsWatching())
        m_watcher.Start(m_coreLoop, *this, kApplicationSocketPoll);
    return true;
}

bool ClsApplication::Stop()
{
    m_watcher.Stop();
    ClsRemoteControlManager::DeleteInstance();
    ClsKeyboardManager::DeleteInstance();
    m_pollTimer.Stop();
    ClsDatabase::CloseDefault();
    return true;
}
