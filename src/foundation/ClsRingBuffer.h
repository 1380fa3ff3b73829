#pragma once
// A byte ring guarded by one mutex, filled by a producer thread and drained by the
// audio output (the double-buffer unit of the audio engine). The empty and full flags
// tell a full ring from an empty one when the two indexes meet.

#include <cstdint>
#include <mutex>

class ClsRingBuffer {
public:
    ClsRingBuffer() = default;
    virtual ~ClsRingBuffer();
    ClsRingBuffer(const ClsRingBuffer&) = delete;
    ClsRingBuffer& operator=(const ClsRingBuffer&) = delete;

    // Replaces the buffer by an empty one of capacity bytes; false (and no buffer) when
    // it cannot be allocated.
    bool Allocate(uint64_t capacity);
    uint64_t Capacity() const { return m_capacity; }

    uint64_t ReadableCount() const;
    uint64_t WritableCount() const;
    // Copy at most count bytes in or out and return how many were copied.
    uint64_t Write(const void* bytes, uint64_t count);
    uint64_t Read(void* bytes, uint64_t count);
    // Forgets the contents and keeps the buffer.
    void Clear();

private:
    uint64_t ReadableLocked() const;

    uint8_t* m_buffer = nullptr;
    uint64_t m_capacity = 0;
    mutable std::mutex m_mutex; // guards everything below
    uint64_t m_writeIndex = 0;
    uint64_t m_readIndex = 0;
    bool m_empty = true;
    bool m_full = false;
};
