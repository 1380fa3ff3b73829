#pragma once
// A pseudo-random generator per thread, for the few places that want an arbitrary
// number (delays, labels) and no security: each thread has its own, so threads never
// share or race on a generator state. Never use it for names or keys that must not be
// guessed; those come from the platform's random bytes.

#include <cstdint>

void SeedThreadRandom(uint32_t seed);
// A number in 0 .. 2^31 - 1 from the calling thread's generator.
uint32_t ThreadRandom();
