#pragma once
// The monotonic millisecond counter that every timer, time-out and animation clock of
// the program reads. Tests can put a clock of their own in its place.

#include <cstdint>

// Milliseconds since the system started (CLOCK_BOOTTIME); never adjusted by clock changes.
uint64_t TickCount();

using TickCountSource = uint64_t (*)();
// Replaces the clock (null restores the system's). For tests that need time to move.
void SetTickCountSource(TickCountSource source);
