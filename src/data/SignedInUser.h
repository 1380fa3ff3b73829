#pragma once
// The id of the signed-in account as the data layer's own filters and owner checks read
// it: 0 while nobody is signed in. The current session keeps it up to date whenever it
// signs in or out; tests set it directly. Core thread only.

#include <cstdint>

int64_t SignedInUserId();
void SetSignedInUserId(int64_t idUser);
