/*
 * Each object holds one byte block, owned or borrowed. Moves take the source's pointer, size and
 * owner flag and leave the source empty. Allocate, Free and move assignment all release any block
 * held before.
 */
#include "foundation/ClsMemory.h"

#include <cstdlib>
#include <utility>

ClsMemory::ClsMemory(ClsMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_owns(std::exchange(other.m_owns, false))
{
}

ClsMemory& ClsMemory::operator=(ClsMemory&& other) noexcept
{
    if (this != &other) {
        // The current block is released first so that an owned block is not lost when the source's
        // block is taken over.
        Free();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_owns = std::exchange(other.m_owns, false);
    }
    return *this;
}

bool ClsMemory::Allocate(uint64_t size)
{
    Free();
    if (!size)
        return true;
    m_data = malloc(size);
    if (!m_data)
        return false;
    m_size = size;
    m_owns = true;
    return true;
}

void ClsMemory::Free()
{
    if (m_data && m_owns)
        free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_owns = false;
}

void* ClsMemory::Detach()
{
    // A borrowed block stays attached and is still referenced.
    if (!m_owns)
        return nullptr;
    void* data = m_data;
    m_data = nullptr;
    m_size = 0;
    m_owns = false;
    return data;
}
