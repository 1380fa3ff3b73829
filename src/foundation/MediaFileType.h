#pragma once
// What an imported song's media file name says about how it is played: video files go
// to the video decoder, and those together with AAC audio need the platform media
// reader rather than the program's own audio decoders.

#include "foundation/ClsString.h"

// The lower-case extension with its "." ("" when the last "." comes before the last
// "/" or backslash, or there is none).
ClsString MediaFileExtension(const ClsString& name);
// ".mp4", ".mov", ".m4v", ".webm", ".mkv".
bool IsVideoFileName(const ClsString& name);
// The video extensions and ".m4a", ".aac".
bool IsVideoOrAacFileName(const ClsString& name);
