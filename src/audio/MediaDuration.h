#pragma once
// The playing length of a media file without decoding it: WebM and Matroska by their
// element tree, the MP4 family through the platform's media reader.

#include "foundation/ClsString.h"

// Seconds, 0 when the length cannot be read. wantVideo asks the media reader of the
// MP4 family for a video track (otherwise an audio track).
double WebmDurationSeconds(const ClsString& path, bool wantVideo);
