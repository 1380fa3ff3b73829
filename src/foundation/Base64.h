#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) between byte buffers
// and text, so that binary data such as media file blocks can travel inside JSON. The
// results are new malloc'd blocks that the caller frees with free(); failures give null
// and one line on standard output.

#include <cstdint>

// The NUL-terminated encoding and its length without the NUL; "" for no bytes.
char* Base64EncodeBuffer(const void* bytes, uint32_t length, uint32_t& textLength);
char* Base64Encode(const void* bytes, uint32_t length);

// The decoded bytes (not NUL-terminated) and their count. The text must be whole groups
// of four alphabet characters, the last one padded with at most two "="; anything else,
// and any text shorter than two characters, is refused with a count of 0.
uint8_t* Base64Decode(const char* text, uint32_t length, uint32_t& byteCount);
