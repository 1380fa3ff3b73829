#pragma once
// Helpers for the thread, loop and timer tests: a clock that only moves when a test
// moves it, waiting for a condition without timing assumptions, and a target that
// holds its loop until released.

#include "foundation/ClsMessageTarget.h"
#include "foundation/ClsThread.h"
#include "foundation/TickCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

// Replaces TickCount for its lifetime. Moving it wakes every interval wait, and
// Settle waits until the waiting threads have read the new time.
class TestClock {
public:
    explicit TestClock(uint64_t start)
    {
        std::lock_guard lock(s_mutex);
        s_now = start;
        SetTickCountSource(Read);
    }
    ~TestClock()
    {
        SetTickCountSource(nullptr);
        NotifyTickCountChanged();
    }

    void Advance(uint64_t ms)
    {
        {
            std::lock_guard lock(s_mutex);
            s_now += ms;
        }
        NotifyTickCountChanged();
    }

    // Wakes the interval waits and returns once some thread has read the clock after
    // that; done twice, whatever a thread decided at the current time has been acted on.
    void Settle()
    {
        for (int round = 0; round < 2; ++round) {
            uint64_t before;
            {
                std::lock_guard lock(s_mutex);
                before = s_reads;
            }
            NotifyTickCountChanged();
            WaitFor([&] {
                std::lock_guard lock(s_mutex);
                return s_reads > before;
            });
        }
    }

    template <typename Condition>
    static void WaitFor(Condition condition)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "condition never became true";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static uint64_t Read()
    {
        std::lock_guard lock(s_mutex);
        ++s_reads;
        return s_now;
    }

    static inline std::mutex s_mutex;
    static inline uint64_t s_now = 0;
    static inline uint64_t s_reads = 0;
};

template <typename Condition>
void WaitFor(Condition condition)
{
    TestClock::WaitFor(condition);
}

// Its handler signals that it has started and then holds the loop until released.
class BlockingTarget : public ClsMessageTarget {
public:
    bool HandleMessage(uint32_t, void*) override
    {
        m_entered.release();
        m_release.acquire();
        return true;
    }
    void WaitUntilEntered() { m_entered.acquire(); }
    void Release() { m_release.release(); }

private:
    std::binary_semaphore m_entered{0};
    std::binary_semaphore m_release{0};
};
