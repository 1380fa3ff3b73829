#pragma once
// Measurements of rendered audio for the key, tempo and level tests: frequency by
// interpolated zero crossings, RMS level, and where a signal is audible.

#include <cstddef>
#include <cstdint>
#include <vector>

// One channel of interleaved samples.
std::vector<float> ChannelOf(const std::vector<float>& interleaved, int32_t channels, int32_t channel);
// Frequency in Hz of a tone over samples [begin, end) at 44100 Hz, from the first to the
// last rising zero crossing (interpolated); 0 when there are fewer than two.
double ZeroCrossingFrequency(const std::vector<float>& samples, size_t begin, size_t end);
double Rms(const std::vector<float>& samples, size_t begin, size_t end);
// First and last sample index of the 10 ms windows whose RMS reaches threshold; false
// when none does.
bool AudibleSpan(const std::vector<float>& samples, float threshold, size_t& first, size_t& last);
