/*
 * Checks that folder and file names are single path components and builds audio paths only from
 * names that pass that check.
 */
#include "songs/SongPaths.h"

#include "foundation/ProgramGlobals.h"

#include <cstring>

bool IsSafePathComponent(const ClsString& name)
{
    const size_t length = name.Length();
    const char* text = name.Text();
    // An empty name or one starting with a dot, such as "..", fails here.
    if (length == 0 || text[0] == '.')
        return false;
    // Length may count bytes past an embedded NUL; such a name is refused too.
    return !memchr(text, '\0', length) && !memchr(text, '/', length) && !memchr(text, '\\', length);
}

bool IsSafeOrEmptyPathComponent(const ClsString& name)
{
    return name.IsEmpty() || IsSafePathComponent(name);
}

bool StructuredSongAudioPath(const ClsString& directory, const ClsString& filename, ClsString& path)
{
    // Cleared first so that a refused name leaves the path empty.
    path.Clear();
    if (!IsSafePathComponent(directory) || !IsSafePathComponent(filename))
        return false;
    path = g_contentFolder;
    path.AppendText("audio/");
    path.Append(directory);
    path.AppendText("/");
    path.Append(filename);
    return true;
}
