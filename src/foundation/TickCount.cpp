/*
 * Reads the clock through an atomic function pointer, so a test can swap the source while other
 * threads read it. Relaxed order is enough because each reader gets either the old source or the
 * new one.
 */
#include "foundation/TickCount.h"

#include <atomic>
#include <ctime>

namespace {

uint64_t SystemTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Seconds and nanoseconds become milliseconds: 5 s and 250,000,000 ns give 5,250.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::atomic<TickCountSource> g_source{SystemTickCount};

} // namespace

uint64_t TickCount()
{
    return g_source.load(std::memory_order_relaxed)();
}

void SetTickCountSource(TickCountSource source)
{
    g_source.store(source ? source : SystemTickCount, std::memory_order_relaxed);
}
