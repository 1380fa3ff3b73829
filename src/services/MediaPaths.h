#pragma once
// What kind of media a path names, whether a relative media path received from the
// server, a linked device or a document may be used at all, and where a device that
// follows a live service finds another user's media. All of these work on the UTF-8
// bytes of the path and never touch the file system. They sit with the service model,
// the lowest layer that checks received paths; the audio engine and the output views
// use them from above.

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
// A live media path under "live/<user id>/" of that user (above 0).
bool IsLiveMediaPathOf(const ClsString& path, int64_t idUser);

// The path under which a device that receives a live service finds a media file of the
// owner: unchanged for an owner of 0 or less, an empty path, a "media/" path and a live
// media path; otherwise an audio file becomes "live/<owner>/cache/<path>", and any other
// file "live/<owner>/visual/<path>" when the path begins with "User/" (else unchanged).
ClsString ToLiveMediaPath(const ClsString& path, int64_t idUser, bool audio);
