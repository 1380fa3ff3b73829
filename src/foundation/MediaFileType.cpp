/*
 * Finds a name's extension by scanning back from its end, then matches it against null-terminated
 * lists of lower-case extensions.
 */
#include "foundation/MediaFileType.h"

namespace {

// Walks the list up to its null entry; callers pass the extension already lower-cased.
bool IsOneOf(const ClsString& extension, const char* const* list)
{
    for (; *list; ++list) {
        if (extension.EqualsText(*list))
            return true;
    }
    return false;
}

const char* const kVideoExtensions[] = {".mp4", ".mov", ".m4v", ".webm", ".mkv", nullptr};
const char* const kAacExtensions[] = {".m4a", ".aac", nullptr};

} // namespace

ClsString MediaFileExtension(const ClsString& name)
{
    const char* text = name.Text();
    // Stops at the first separator from the right, so "a.b/c" gives "" and "x/Song.MP4" gives
    // ".mp4".
    for (size_t i = name.Length(); i > 0; --i) {
        char c = text[i - 1];
        if (c == '/' || c == '\\')
            break;
        if (c == '.')
            return name.SubstringFrom(i - 1).Lower();
    }
    return ClsString();
}

bool IsVideoFileName(const ClsString& name)
{
    return IsOneOf(MediaFileExtension(name), kVideoExtensions);
}

bool IsVideoOrAacFileName(const ClsString& name)
{
    ClsString extension = MediaFileExtension(name);
    return IsOneOf(extension, kVideoExtensions) || IsOneOf(extension, kAacExtensions);
}
