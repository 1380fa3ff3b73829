#pragma once
// A block of bytes that either belongs to this object (malloc'd, freed by it) or is
// borrowed from someone else (never freed here). Used for audio data and file contents
// handed between the subsystems.

#include <cstdint>

class ClsMemory {
public:
    ClsMemory() = default;
    // Takes a malloc'd block when owns is true; otherwise only refers to it.
    ClsMemory(void* data, uint64_t size, bool owns) : m_data(data), m_size(size), m_owns(owns) {}
    virtual ~ClsMemory() { Free(); }
    ClsMemory(const ClsMemory&) = delete;
    ClsMemory& operator=(const ClsMemory&) = delete;
    ClsMemory(ClsMemory&& other) noexcept;
    ClsMemory& operator=(ClsMemory&& other) noexcept;

    // Replaces the block by a new owned one of size bytes; false (and no block) when it
    // cannot be allocated.
    bool Allocate(uint64_t size);
    // Frees the block when owned, then forgets it.
    void Free();
    // Hands an owned block to the caller (who frees it) and forgets it; null when the
    // block is borrowed.
    void* Detach();

    void* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }
    bool Owns() const { return m_owns; }

private:
    void* m_data = nullptr;
    uint64_t m_size = 0;
    bool m_owns = false;
};
