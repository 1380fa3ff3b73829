/*
 * Fills a buffer from OpenSSL's RAND_bytes. Any failure is logged and reported.
 */
#include "platform/RandomBytes.h"

#include "foundation/LogFile.h"

#include <climits>
#include <openssl/rand.h>

bool RandomBytes(void* buffer, size_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // RAND_bytes takes an int count, so larger requests are split into pieces of at most
        // INT_MAX bytes.
        int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(bytes, chunk) != 1) {
            LogPrintf("%s() failed\n", "RAND_bytes");
            return false;
        }
        bytes += chunk;
        count -= static_cast<size_t>(chunk);
    }
    return true;
}
