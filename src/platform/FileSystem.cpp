/*
 * Path checks and file operations built on POSIX calls, with every path given as a ClsString and
 * rejected when it holds an embedded NUL. IsValidFileName judges one name component on its own,
 * while MakeDirectories, FileExists, DeleteFile and MoveFile act on whole paths. MoveFile passes
 * its paths to MoveNoReplaceAt relative to the working folder. MakeUniqueFileName draws names from
 * RandomBytes and only tests them, so the caller still has to create the file exclusively.
 */
#include "platform/FileSystem.h"

#include "platform/RandomBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A ClsString carries an explicit length, so a NUL inside it would silently cut the path short
// once Text() reaches a C call.
bool HasNul(const ClsString& text)
{
    return memchr(text.Text(), 0, text.Length()) != nullptr;
}

// Compares exactly count bytes, folding only ASCII A-Z, so any byte of a multi-byte UTF-8
// character never matches.
bool EqualsIgnoringCase(const char* bytes, size_t count, const char* lowerWord)
{
    if (strlen(lowerWord) != count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i])
            return false;
    }
    return true;
}

} // namespace

bool IsValidFileName(const ClsString& name)
{
    const char* text = name.Text();
    size_t length = name.Length();
    if (length == 0 || HasNul(name))
        return false;
    if (name.EqualsText(".") || name.EqualsText(".."))
        return false;
    if (text[length - 1] == '.' || text[length - 1] == ' ')
        return false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || strchr("/\\:*?\"<>|", c))
            return false;
    }
    // The reserved-name test uses the part before the first dot: "CON.txt" and "con.tar.gz" both
    // have the base "con" and are refused.
    const char* dot = static_cast<const char*>(memchr(text, '.', length));
    size_t baseLength = dot ? static_cast<size_t>(dot - text) : length;
    for (const char* reserved : {"con", "prn", "aux", "nul"})
        if (EqualsIgnoringCase(text, baseLength, reserved))
            return false;
    // Only "com1"-"com9" and "lpt1"-"lpt9" in any case are refused; "com0", "com10" and "lpt"
    // pass.
    if (baseLength == 4 && text[3] >= '1' && text[3] <= '9'
        && (EqualsIgnoringCase(text, 3, "com") || EqualsIgnoringCase(text, 3, "lpt")))
        return false;
    return true;
}

bool MakeDirectories(const ClsString& path)
{
    if (path.IsEmpty() || HasNul(path))
        return false;
    const char* text = path.Text();
    size_t length = path.Length();
    // Starting at 1 skips the leading "/" of an absolute path. For "/a/b/c", "/a" and "/a/b" are
    // made and "c" is not.
    for (size_t i = 1; i < length; ++i) {
        if (text[i] != '/')
            continue;
        ClsString folder = path.Left(i);
        // Mode 0700 applies only to folders made here; folders that already exist keep their mode.
        if (mkdir(folder.Text(), 0700) == 0)
            continue;
        struct stat info;
        // errno is read before stat can change it. EEXIST also comes for an existing plain file,
        // so stat confirms the entry is a folder.
        if (errno != EEXIST || stat(folder.Text(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

bool MakeUniqueFileName(const ClsString& folder, const ClsString& suffix, ClsString& name)
{
    // 26^8 names: a free one turns up at once unless the folder is pathological.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The 8 letters plus the terminator; the result holds only these letters, not the folder
        // or the suffix.
        char letters[9];
        for (int i = 0; i < 8;) {
            unsigned char bytes[16];
            if (!RandomBytes(bytes, sizeof bytes))
                return false;
            // Bytes from 234 up are dropped so that every letter is equally likely.
            for (size_t j = 0; j < sizeof bytes && i < 8; ++j)
                if (bytes[j] < 234)
                    letters[i++] = static_cast<char>('a' + bytes[j] % 26);
        }
        letters[8] = 0;
        ClsString path = folder;
        path.AppendText(letters);
        path.Append(suffix);
        struct stat info;
        // lstat counts a dangling symbolic link as taken. Only ENOENT marks a free name, and any
        // other error moves on to a new attempt.
        if (lstat(path.Text(), &info) != 0 && errno == ENOENT) {
            name = letters;
            return true;
        }
    }
    return false;
}

bool FileExists(const ClsString& path)
{
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts as existing and a dangling
    // link does not.
    return !HasNul(path) && stat(path.Text(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DeleteFile(const ClsString& path)
{
    // unlink removes files and links, not folders.
    return !path.IsEmpty() && !HasNul(path) && unlink(path.Text()) == 0;
}

bool MoveFile(const ClsString& from, const ClsString& to)
{
    if (from.IsEmpty() || to.IsEmpty() || HasNul(from) || HasNul(to))
        return false;
    return MoveNoReplaceAt(AT_FDCWD, from.Text(), AT_FDCWD, to.Text());
}

bool MoveNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only the failures that mean the kernel or file system lacks RENAME_NOREPLACE lead to the
    // fallback; EEXIST and every other error end the move here.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // The link fails when the target exists, which keeps the no-replace meaning.
    if (linkat(fromFolder, from, toFolder, to, 0) != 0)
        return false;
    // When the old name cannot be removed, the new link is removed again so that the file is left
    // under its original name only.
    if (unlinkat(fromFolder, from, 0) != 0) {
        unlinkat(toFolder, to, 0);
        return false;
    }
    return true;
}
