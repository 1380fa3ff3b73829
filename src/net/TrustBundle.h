#pragma once
// The built-in HTTPS trust bundle: the program's public root certificates as one PEM
// text, which the start-up writes to the file that SSL_CERT_FILE names.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

// Every built-in root certificate, in its fixed order, each ending with a newline.
const ClsList<ClsString>& BuiltInRootCertificateEntries();

// The entries appended in order with nothing between them.
ClsString BuildTrustBundleText();
