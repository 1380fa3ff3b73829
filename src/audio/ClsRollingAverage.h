#pragma once
// The average of the last N values pushed, kept with a running sum in a fixed array so
// that pushing never allocates. The double buffer keeps one of its waits (1 for a read
// that had to wait, 0 for one served at once) to tell how often playback stutters.

#include <cstdint>

template <typename T, int32_t N>
class ClsRollingAverage {
public:
    virtual ~ClsRollingAverage() = default;

    void Push(T value)
    {
        if (m_count < N) {
            m_values[m_next] = value;
            m_sum += value;
            m_next = (m_next + 1) % N;
            ++m_count;
            return;
        }
        m_sum += value - m_values[m_next];
        m_values[m_next] = value;
        m_next = (m_next + 1) % N;
    }
    void Clear()
    {
        for (T& value : m_values)
            value = T();
        m_next = 0;
        m_count = 0;
        m_sum = T();
    }
    int32_t Count() const { return m_count; }
    static constexpr int32_t Capacity() { return N; }
    bool IsFull() const { return m_count == N; }
    // 0 before the first push.
    double Average() const { return m_count ? static_cast<double>(m_sum) / m_count : 0.0; }

private:
    T m_values[N] = {};
    int32_t m_next = 0;
    int32_t m_count = 0;
    T m_sum = T();
};
