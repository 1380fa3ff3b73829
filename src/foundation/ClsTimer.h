#pragma once
// A periodic tick delivered on a message loop. The timer's own thread wakes once per
// period and posts one message to the loop; on the loop's thread the timer then calls
// its target's HandleMessage with the message id chosen at Start. Ticks are never
// multiplied: while one is queued and not yet handled, further periods post nothing, so
// a loop that was busy for ten periods gets one tick. Periods are measured from the end
// of the previous one, so ticks drift rather than catch up.
//
// A timer is started, stopped and destroyed on its loop's thread; destroying it drops
// a tick still queued, stopping it does not.

#include "foundation/ClsMessageTarget.h"
#include "foundation/ClsThread.h"

#include <cstdint>
#include <mutex>

class ClsMessageLoop;

class ClsTimer : public ClsThread, public ClsMessageTarget {
public:
    ClsTimer() = default;
    ~ClsTimer() override;

    // Stores the destination and the period (ms) and starts the thread when none runs;
    // a running timer takes the new values from its next period on. The fourth
    // argument is not used.
    bool Start(ClsMessageLoop* loop, ClsMessageTarget* target, uint32_t messageId, int64_t unused, uint32_t periodMs);
    using ClsThread::Stop;

    // The timer's own message, on the loop's thread: clears the pending mark, then
    // calls the target.
    bool HandleMessage(uint32_t messageId, void* data) override;

protected:
    // Once per period on the timer's thread.
    void OnTick() override { OnTimerTick(); }
    void OnTimerTick();

private:
    std::timed_mutex m_mutex; // guards everything below
    uint32_t m_period = 0;
    ClsMessageLoop* m_loop = nullptr;
    ClsMessageTarget* m_target = nullptr;
    uint32_t m_messageId = 0;
    void* m_parameter = nullptr;
    bool m_pending = false; // a tick is queued and not yet handled
};
