#include "foundation/ClsTimer.h"

#include "foundation/ClsMessageLoop.h"

#include <chrono>

ClsTimer::~ClsTimer()
{
    // The message-target base, destroyed next, drops a tick still queued.
    Stop();
}

bool ClsTimer::Start(ClsMessageLoop* loop, ClsMessageTarget* target, uint32_t messageId, int64_t, uint32_t periodMs)
{
    {
        std::lock_guard lock(m_mutex);
        m_loop = loop;
        m_target = target;
        m_messageId = messageId;
        m_parameter = nullptr;
        m_period = periodMs;
    }
    return ClsThread::Start(periodMs);
}

void ClsTimer::OnTimerTick()
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    uint32_t period = Interval();
    if (period == 0)
        lock.lock();
    else if (!lock.try_lock_for(std::chrono::milliseconds(period)))
        return; // skip this period
    if (m_pending || !m_loop)
        return;
    if (m_loop->Post(this, 0, nullptr, m_period))
        m_pending = true;
}

bool ClsTimer::HandleMessage(uint32_t, void*)
{
    ClsMessageTarget* target;
    uint32_t messageId;
    void* parameter;
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the target runs, so a period that ends meanwhile posts again.
        m_pending = false;
        target = m_target;
        messageId = m_messageId;
        parameter = m_parameter;
    }
    return target ? target->HandleMessage(messageId, parameter) : false;
}
