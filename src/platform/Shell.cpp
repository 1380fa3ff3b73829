/*
 * Decides what may be handed to xdg-open and starts it detached through ClsChildProcess. A target
 * qualifies either as a web or mail address that passes a character whitelist, or as a path inside
 * one of the folders registered in g_folders, opened again through ClsSafeFolder. The folder list
 * is shared by all threads and guarded by g_foldersMutex, and the registering and clearing
 * functions change it while IsShellOpenable reads it.
 */
#include "platform/Shell.h"

#include "foundation/ClsList.h"
#include "platform/ClsChildProcess.h"
#include "platform/ClsSafeFolder.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex g_foldersMutex;
// Holds absolute folder paths, each with at least one byte after the leading "/". Duplicates are
// kept as appended.
ClsList<ClsString> g_folders; // without a final "/"

bool StartsWithIgnoringCase(const char* text, const char* lowerPrefix)
{
    for (; *lowerPrefix; ++text, ++lowerPrefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *lowerPrefix)
            return false;
    }
    return true;
}

// An address with one of the three schemes and only unreserved, reserved and
// percent-escape characters of URL syntax, less the ones a shell would act on
// (quotes, $, `, ;, |, <, >, \, spaces and control characters).
bool IsSafeAddress(const ClsString& target)
{
    const char* text = target.Text();
    size_t start;
    if (StartsWithIgnoringCase(text, "https://"))
        start = 8;
    else if (StartsWithIgnoringCase(text, "http://"))
        start = 7;
    else if (StartsWithIgnoringCase(text, "mailto:"))
        start = 7;
    else
        return false;
    size_t length = target.Length();
    if (length <= start || text[start] == '/')
        return false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && !strchr("-._~:/?#[]@!&()*+,=%", c))
            return false;
    }
    return true;
}

bool IsInsideRegisteredFolder(const ClsString& path)
{
    std::lock_guard lock(g_foldersMutex);
    for (const ClsString& folder : g_folders) {
        size_t n = folder.Length();
        // Matches only at a component boundary: "/data/app" accepts "/data/app" and "/data/app/x"
        // but not "/data/apps".
        if (path.Length() >= n && memcmp(path.Text(), folder.Text(), n) == 0
            && (path.Length() == n || path.Text()[n] == '/'))
            return true;
    }
    return false;
}

// A file or folder inside a registered folder, reached through real folders only.
bool IsProgramPath(ClsString path)
{
    // The path is a copy, so removing one final "/" leaves the caller's text as it is. A lone "/"
    // keeps its slash and later fails at split 0.
    if (path.Length() > 1 && path.Text()[path.Length() - 1] == '/')
        path = path.Left(path.Length() - 1);
    if (path.Text()[0] != '/' || memchr(path.Text(), 0, path.Length()) || !IsInsideRegisteredFolder(path))
        return false;
    // lastSeparator is never null here, because the first byte was checked to be "/".
    const char* lastSeparator = strrchr(path.Text(), '/');
    size_t split = static_cast<size_t>(lastSeparator - path.Text());
    ClsSafeFolder parent;
    if (split == 0 || !parent.Open(path.Left(split), false))
        return false;
    // The safe folder checked every component but the last; check that one here.
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a final symbolic link report as a link, which is neither a folder
    // nor a regular file, so it is refused.
    if (fstatat(parent.Descriptor(), lastSeparator + 1, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(info.st_mode)) {
        ClsSafeFolder folder;
        return folder.Open(path, false);
    }
    return S_ISREG(info.st_mode) && parent.IsRegularFile(ClsString(lastSeparator + 1), false);
}

} // namespace

void AddShellOpenFolder(const ClsString& folder)
{
    ClsString trimmed = folder;
    // Every final "/" is removed; "/" or "//" shrinks to length 1 and, like a relative path, is
    // ignored without a sign.
    while (trimmed.Length() > 1 && trimmed.Text()[trimmed.Length() - 1] == '/')
        trimmed = trimmed.Left(trimmed.Length() - 1);
    if (trimmed.Length() < 2 || trimmed.Text()[0] != '/')
        return;
    std::lock_guard lock(g_foldersMutex);
    g_folders.Append(trimmed);
}

void ClearShellOpenFolders()
{
    std::lock_guard lock(g_foldersMutex);
    g_folders.Clear();
}

bool IsShellOpenable(const ClsString& target)
{
    // The empty check comes first because IsProgramPath reads the first byte of the path.
    if (target.IsEmpty())
        return false;
    return IsSafeAddress(target) || IsProgramPath(target);
}

bool OpenWithShell(const ClsString& target, std::function<void(int exitCode)> done)
{
    if (!IsShellOpenable(target))
        return false;
    ClsList<ClsString> arguments;
    arguments.Append(ClsString("xdg-open"));
    arguments.Append(target);
    ClsChildProcess::Completion completion;
    if (done)
        completion = [done = std::move(done)](int exitCode, ClsString&) { done(exitCode); };
    return ClsChildProcess::StartDetached(arguments, std::move(completion));
}
