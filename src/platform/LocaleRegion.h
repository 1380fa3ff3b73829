#pragma once
// The territory of the user's locale: the two letters after "_" in LC_ALL, or
// else in LANG ("en_GB.UTF-8" gives "GB"); "" when neither names one.

#include "foundation/ClsString.h"

ClsString UserLocaleRegion();
