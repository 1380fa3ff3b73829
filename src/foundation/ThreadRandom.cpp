/*
 * Keeps one minstd_rand per thread, default-seeded until SeedThreadRandom is called on that same
 * thread.
 */
#include "foundation/ThreadRandom.h"

#include <random>

namespace {

thread_local std::minstd_rand t_generator;

} // namespace

void SeedThreadRandom(uint32_t seed)
{
    t_generator.seed(seed);
}

uint32_t ThreadRandom()
{
    return uint32_t(t_generator() & 0x7FFFFFFF);
}
