#pragma once
// The built-in HTTPS trust bundle: the program's public root certificates as one PEM
// text, which the start-up writes to the file that SSL_CERT_FILE names.

#include "foundation/ClsString.h"

// The built-in root certificates appended in their fixed order with nothing between
// them (each already ends with a newline).
ClsString BuildTrustBundleText();
