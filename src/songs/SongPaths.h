#pragma once
// Structured-song audio lies in the content folder under "audio/", in the song's own
// folder, named by its regions. Folder and file names come from the server, so they are
// checked when a song is read and again wherever a path is built from them: each must
// be one plain path component.

#include "foundation/ClsString.h"

// Not empty, no "/", "\\" or NUL byte, and no leading "." (which also refuses "." and "..").
bool IsSafePathComponent(const ClsString& name);
// The same, but an empty name passes: fields read from JSON may be empty.
bool IsSafeOrEmptyPathComponent(const ClsString& name);

// content folder + "audio/" + directory + "/" + filename; false, with the path empty,
// when either name is not a safe component.
bool StructuredSongAudioPath(const ClsString& directory, const ClsString& filename, ClsString& path);
