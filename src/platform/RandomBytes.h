#pragma once
// Cryptographic random bytes, for names that nobody may predict (temporary and unique
// file names). Drawn from OpenSSL's generator; safe to call from any thread.

#include <cstddef>

// Fills the buffer; false when the generator cannot deliver.
bool RandomBytes(void* buffer, size_t count);
