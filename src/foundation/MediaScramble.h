#pragma once
// The one-byte XOR key with which the audio files of structured songs are kept on disk.
// The file downloader scrambles those files with it while writing them and the audio
// engine descrambles while reading; both must use this one definition.

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kMediaScrambleKey = 0x5A;

// XORs every byte with the key in place; scrambling and descrambling are the same step.
inline void ScrambleMediaBytes(void* bytes, size_t count)
{
    auto* cursor = static_cast<uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        cursor[i] ^= kMediaScrambleKey;
}
