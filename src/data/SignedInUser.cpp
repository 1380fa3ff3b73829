/*
 * Holds the signed-in account's id in one file-local variable, 0 at start.
 */
#include "data/SignedInUser.h"

namespace {

int64_t g_signedInUserId = 0;

} // namespace

int64_t SignedInUserId()
{
    return g_signedInUserId;
}

void SetSignedInUserId(int64_t idUser)
{
    g_signedInUserId = idUser;
}
