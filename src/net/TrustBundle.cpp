#include "net/TrustBundle.h"

ClsString BuildTrustBundleText()
{
    ClsString text;
    for (const ClsString& certificate : BuiltInRootCertificateEntries())
        text.Append(certificate);
    return text;
}
