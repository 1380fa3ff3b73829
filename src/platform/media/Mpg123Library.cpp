/*
 * Creates every libmpg123 decoder handle with the same flags; the caller owns the handle and
 * deletes it.
 */
#include "platform/media/Mpg123Library.h"

#include "foundation/LogFile.h"

#include <mpg123.h>

#include <mutex>

mpg123_handle_struct* NewMpg123Handle()
{
    static std::once_flag initialised;
    // mpg123_init runs exactly once, even when the first handles are made on several threads at
    // once.
    std::call_once(initialised, [] { mpg123_init(); });
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) {
        LogPrintf("mpg123_new() failed; error = %d\n", error);
        return nullptr;
    }
    // ClsMp3File accepts only 32-bit float output, which this flag provides.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    return handle;
}
