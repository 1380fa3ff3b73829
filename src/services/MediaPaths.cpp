/*
 * Classifies relative media paths by their bytes alone. The extension checks lower-case the part
 * after the last dot and compare it with fixed lists. The path checks compare byte prefixes. They
 * read a user id that has no leading zero and reject "..", "\\" and ":". The "Of" variants also
 * require the owner's own "<root>/<id>/" folder. ToLiveMediaPath rewrites an owner's path into
 * that owner's live folder.
 */
#include "services/MediaPaths.h"

#include <cstring>
#include <initializer_list>

namespace {

// Safe and live paths must be shorter than this.
constexpr size_t kMaxRelativePath = 512;
// User media paths may be up to this length, inclusive.
constexpr size_t kMaxUserMediaPath = 160;
// The smallest file name, for example "a.jpg".
constexpr size_t kMinUserMediaName = 5;

bool ExtensionIsOneOf(const ClsString& path, std::initializer_list<const char*> extensions)
{
    ClsString extension = PathExtension(path);
    for (const char* candidate : extensions) {
        if (extension.EqualsText(candidate))
            return true;
    }
    return false;
}

bool HasUnsafePart(const ClsString& path)
{
    // Each of these anywhere in the path rejects it, including a name such as "a..b".
    return path.FindText("..") >= 0 || path.FindText("\\") >= 0 || path.FindText(":") >= 0;
}

bool StartsWith(const ClsString& path, const char* prefix)
{
    // Compares strlen(prefix) bytes, so a path shorter than the prefix fails at its terminator.
    return strncmp(path.Text(), prefix, strlen(prefix)) == 0;
}

bool EndsWith(const ClsString& path, const char* suffix)
{
    size_t length = path.Length();
    size_t suffixLength = strlen(suffix);
    // The length check comes first so the pointer stays inside the path. The match is
    // case-sensitive.
    return length >= suffixLength && memcmp(path.Text() + length - suffixLength, suffix, suffixLength) == 0;
}

// Skips a number without a leading zero at text[at]; the index after it, or 0 when
// there is none.
size_t SkipUserId(const char* text, size_t at)
{
    // Rejects a leading zero, so "media/01/x" fails. Returning 0 cannot be confused with success
    // because at is always 5 or 6.
    if (text[at] < '1' || text[at] > '9')
        return 0;
    while (text[at] >= '0' && text[at] <= '9')
        ++at;
    return at;
}

bool IsNameByte(char c)
{
    // No '/' is allowed, so the name is a single path component.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

// "<root>/<user id>/" at the start of the path.
bool StartsWithOwnerFolder(const ClsString& path, const char* root, int64_t idUser)
{
    ClsString prefix;
    // For "media" and 42 this gives "media/42/". Because only digits come before the slash,
    // "media/420/x" does not match it.
    prefix.Format("%s/%lld/", root, static_cast<long long>(idUser));
    return StartsWith(path, prefix.Text());
}

} // namespace

ClsString PathExtension(const ClsString& path)
{
    const char* text = path.Text();
    const char* dot = strrchr(text, '.');
    if (!dot)
        return ClsString();
    // A separator after the last dot, as in "a.b/c", means the dot belongs to a folder name.
    for (const char* c = dot; *c; ++c) {
        if (*c == '/' || *c == '\\')
            return ClsString();
    }
    return ClsString(dot).Lower();
}

bool IsVideoFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".mp4", ".mov", ".m4v", ".webm", ".mkv"});
}

bool IsAudioFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".mp3", ".ogg", ".oga", ".wav", ".flac", ".m4a", ".aac"});
}

bool IsSongPackageFile(const ClsString& path)
{
    return ExtensionIsOneOf(path, {".lum"});
}

bool IsSafeRelativePath(const ClsString& path)
{
    size_t length = path.Length();
    return length > 0 && length < kMaxRelativePath && path.Text()[0] != '/' && !HasUnsafePart(path);
}

bool IsLiveMediaPath(const ClsString& path)
{
    if (!StartsWith(path, "live/") || path.Length() >= kMaxRelativePath || HasUnsafePart(path))
        return false;
    const char* text = path.Text();
    // 5 is the length of "live/".
    size_t at = SkipUserId(text, 5);
    if (!at)
        return false;
    // 7 and 8 are the lengths of "/cache/" and "/visual/".
    return strncmp(text + at, "/cache/", 7) == 0 || strncmp(text + at, "/visual/", 8) == 0;
}

bool IsUserMediaPath(const ClsString& path)
{
    if (!StartsWith(path, "media/") || path.Length() > kMaxUserMediaPath)
        return false;
    const char* text = path.Text();
    // 6 is the length of "media/".
    size_t at = SkipUserId(text, 6);
    if (!at || text[at] != '/')
        return false;
    const char* name = text + at + 1;
    for (const char* c = name; *c; ++c) {
        if (!IsNameByte(*c))
            return false;
    }
    if (strlen(name) < kMinUserMediaName || name[0] == '.' || path.FindText("..") >= 0)
        return false;
    // ".jpg" and ".png" must be lower case here, while the video and audio kinds match in any case
    // through PathExtension.
    return EndsWith(path, ".jpg") || EndsWith(path, ".png") || IsVideoFile(path) || IsAudioFile(path);
}

bool IsUserMediaPathOf(const ClsString& path, int64_t idUser)
{
    return idUser > 0 && IsUserMediaPath(path) && StartsWithOwnerFolder(path, "media", idUser);
}

bool IsLiveMediaPathOf(const ClsString& path, int64_t idUser)
{
    return idUser > 0 && IsLiveMediaPath(path) && StartsWithOwnerFolder(path, "live", idUser);
}

ClsString ToLiveMediaPath(const ClsString& path, int64_t idUser, bool audio)
{
    if (idUser <= 0 || path.IsEmpty() || StartsWith(path, "media/") || IsLiveMediaPath(path))
        return path;
    // Audio goes to "cache/" whatever its prefix. For owner 7, the non-audio "User/pic.png"
    // becomes "live/7/visual/User/pic.png".
    const char* folder = audio ? "cache/" : StartsWith(path, "User/") ? "visual/" : nullptr;
    if (!folder)
        return path;
    ClsString live;
    live.Format("live/%lld/%s%s", static_cast<long long>(idUser), folder, path.Text());
    return live;
}
