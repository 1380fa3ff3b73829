#pragma once
// What kind of media a path names, and whether a relative media path received from the
// server, a linked device or a document may be used at all. All of these work on the
// UTF-8 bytes of the path and never touch the file system, except WebmDurationSeconds,
// which reads a file's length (WebM and Matroska by their element tree, the MP4 family
// through the platform's media reader).

#include "foundation/ClsString.h"

#include <cstdint>

// The part from the last '.' on, when it lies after the last '/' and '\\'; lower case;
// empty when there is none.
ClsString PathExtension(const ClsString& path);
bool IsVideoFile(const ClsString& path);
bool IsAudioFile(const ClsString& path);
// The stored audio of the structured-song library.
bool IsSongPackageFile(const ClsString& path);

// Not empty, shorter than 512 bytes, not absolute, and free of "..", "\\" and ":".
bool IsSafeRelativePath(const ClsString& path);
// "live/<user id>/cache/..." or "live/<user id>/visual/...": media prepared for a live
// service.
bool IsLiveMediaPath(const ClsString& path);
// "media/<user id>/<name>" with a plain file name of a picture, video or audio kind.
bool IsUserMediaPath(const ClsString& path);
bool IsUserMediaPathOf(const ClsString& path, int64_t idUser);

// Seconds, 0 when the length cannot be read. wantVideo asks the media reader of the
// MP4 family for a video track (otherwise an audio track).
double WebmDurationSeconds(const ClsString& path, bool wantVideo);
