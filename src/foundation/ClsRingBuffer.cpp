/*
 * Implements a fixed-capacity byte ring in which every public call takes the one mutex. Write and
 * Read clamp each request to the free or stored byte count and copy in at most two runs, the
 * second starting at offset zero after the index wraps. Allocate must run first; with no buffer
 * the capacity is zero and nothing is copied.
 */
#include "foundation/ClsRingBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

ClsRingBuffer::~ClsRingBuffer()
{
    free(m_buffer);
}

bool ClsRingBuffer::Allocate(uint64_t capacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    free(m_buffer);
    m_buffer = capacity ? static_cast<uint8_t*>(malloc(capacity)) : nullptr;
    m_capacity = m_buffer ? capacity : 0;
    m_writeIndex = 0;
    m_readIndex = 0;
    m_empty = true;
    m_full = false;
    // A zero capacity counts as success with no buffer; only a failed malloc for a nonzero size
    // returns false.
    return m_buffer || !capacity;
}

uint64_t ClsRingBuffer::ReadableLocked() const
{
    if (m_full)
        return m_capacity;
    if (m_empty)
        return 0;
    uint64_t count = m_writeIndex - m_readIndex;
    // Unsigned wrap does the modular arithmetic: with capacity 8, read index 6 and write index 2,
    // the difference wraps to 2^64 - 4 and adding 8 gives 4 stored bytes.
    if (m_readIndex >= m_writeIndex)
        count += m_capacity;
    return count;
}

uint64_t ClsRingBuffer::ReadableCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadableLocked();
}

uint64_t ClsRingBuffer::WritableCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity - ReadableLocked();
}

uint64_t ClsRingBuffer::Write(const void* bytes, uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clamping to the free space also keeps count at zero when the capacity is zero, so the modulo
    // below never divides by zero.
    count = std::min(count, m_capacity - ReadableLocked());
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    uint64_t done = 0;
    while (done < count) {
        uint64_t run = std::min(count - done, m_capacity - m_writeIndex);
        memcpy(m_buffer + m_writeIndex, in + done, run);
        done += run;
        m_writeIndex = (m_writeIndex + run) % m_capacity;
    }
    if (count) {
        m_empty = false;
        m_full = m_writeIndex == m_readIndex;
    }
    return count;
}

uint64_t ClsRingBuffer::Read(void* bytes, uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    count = std::min(count, ReadableLocked());
    uint8_t* out = static_cast<uint8_t*>(bytes);
    uint64_t done = 0;
    while (done < count) {
        uint64_t run = std::min(count - done, m_capacity - m_readIndex);
        memcpy(out + done, m_buffer + m_readIndex, run);
        done += run;
        m_readIndex = (m_readIndex + run) % m_capacity;
    }
    if (count) {
        m_full = false;
        m_empty = m_readIndex == m_writeIndex;
    }
    return count;
}

void ClsRingBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeIndex = 0;
    m_readIndex = 0;
    m_empty = true;
    m_full = false;
}
