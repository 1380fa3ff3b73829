/*
 * Measures float sample vectors taken at 44100 Hz. It can pick one channel out of interleaved
 * data, estimate a tone's frequency from its rising zero crossings, and compute RMS over a range
 * clamped to the vector. It can also find the span of 441-sample windows whose RMS, computed with
 * Rms for each window, reaches a threshold.
 */
#include "SignalMeasure.h"

#include <algorithm>
#include <cmath>

std::vector<float> ChannelOf(const std::vector<float>& interleaved, int32_t channels, int32_t channel)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / static_cast<size_t>(channels));
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

double ZeroCrossingFrequency(const std::vector<float>& samples, size_t begin, size_t end)
{
    end = std::min(end, samples.size());
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        float a = samples[i - 1];
        float b = samples[i];
        if (a < 0.0f && b >= 0.0f) {
            // The crossing point is interpolated linearly: a = -0.2 and b = 0.6 place it 0.25 past
            // sample i - 1. Five crossings spanning 400.9 samples give 4 × 44100 / 400.9 ≈ 440 Hz.
            double at = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * 44100.0 / (last - first);
}

double Rms(const std::vector<float>& samples, size_t begin, size_t end)
{
    end = std::min(end, samples.size());
    if (end <= begin)
        return 0.0;
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

bool AudibleSpan(const std::vector<float>& samples, float threshold, size_t& first, size_t& last)
{
    constexpr size_t kWindow = 441;
    bool found = false;
    // Only whole windows are measured, so a remainder shorter than 441 samples is ignored. last
    // ends one past the final loud window, and quiet windows between loud ones stay inside the
    // span.
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        if (Rms(samples, at, at + kWindow) < threshold)
            continue;
        if (!found)
            first = at;
        last = at + kWindow;
        found = true;
    }
    return found;
}
