/*
 * Joins every entry of the global bundle array, in index order, into one string.
 */
#include "net/TrustBundle.h"

#include "foundation/ProgramGlobals.h"

ClsString BuildTrustBundleText()
{
    ClsString text;
    for (size_t i = 0; i < kTrustBundleCount; ++i)
        text.Append(g_trustBundle[i]);
    return text;
}
