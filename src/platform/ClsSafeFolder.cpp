/*
 * Opens a folder one path component at a time from the root and keeps every component's descriptor
 * in m_held, so the chain cannot be swapped while it is in use. Files are then reached only by
 * single names relative to the last descriptor. Open must succeed before any other method acts,
 * since IsOpen only tests whether m_path has text and m_path is set last. Creating and opening
 * files goes through OpenCheckedFile, while RenameFile and DeleteFile check the names with fstatat
 * before they act.
 */
#include "platform/ClsSafeFolder.h"

#include "platform/ClsFile.h"
#include "platform/FileSystem.h"
#include "platform/RandomBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSingleLinkRegular(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Opens a file of the folder without following a link and without blocking on a FIFO,
// and keeps it only when it is a regular file with one link.
int OpenCheckedFile(int folder, const char* name, int flags)
{
    // The mode 0600 matters only when the caller's flags include O_CREAT.
    int descriptor = openat(folder, name, flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return -1;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !IsSingleLinkRegular(info)) {
        close(descriptor);
        return -1;
    }
    int status = fcntl(descriptor, F_GETFL);
    // O_NONBLOCK is cleared again so later reads and writes on the regular file block as usual; if
    // that fails, the descriptor is closed rather than returned in the wrong mode.
    if (status < 0 || fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

void ClsSafeFolder::CloseAll()
{
    for (int descriptor : m_held)
        close(descriptor);
    m_held.Clear();
    m_path.Clear();
}

int ClsSafeFolder::Descriptor() const
{
    // While Open is running, m_path is still empty, so a partly built chain reads as closed and
    // gives -1.
    return IsOpen() && m_held.Tail() ? m_held.Tail()->value : -1;
}

bool ClsSafeFolder::Open(const ClsString& path, bool create)
{
    CloseAll();
    const char* text = path.Text();
    size_t length = path.Length();
    // Refuses paths shorter than two bytes, paths with an embedded NUL, relative paths and a
    // trailing slash: "/" and "/a/" fail, "/a" passes.
    if (length < 2 || memchr(text, 0, length) || text[0] != '/' || text[length - 1] == '/')
        return false;

    // The root is opened with O_PATH only, which is enough to resolve the next component from it.
    int parent = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    m_held.Append(parent);
    size_t position = 1;
    while (position < length) {
        const char* separator = static_cast<const char*>(memchr(text + position, '/', length - position));
        // Trace for "/home/me": position 1 finds the slash at 5, giving "home"; position 6 finds
        // no slash, so end is 8 and "me" is the last component.
        size_t end = separator ? static_cast<size_t>(separator - text) : length;
        ClsString component = path.Mid(position, end - position);
        if (!IsValidFileName(component)) {
            CloseAll();
            return false;
        }
        bool last = end == length;
        if (last && create)
            mkdirat(parent, component.Text(), 0700); // an existing folder is checked below
        // O_NOFOLLOW refuses a symbolic link at this component, O_DIRECTORY anything but a
        // folder. Folders on the way need only be searchable (O_PATH); the folder itself
        // is opened for reading so that it can be synced.
        int access = last ? O_RDONLY : O_PATH;
        int child = openat(parent, component.Text(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            CloseAll();
            return false;
        }
        m_held.Append(child);
        parent = child;
        position = end + 1;
    }
    // The path is stored only after every component opened, so a failure anywhere leaves IsOpen
    // false.
    m_path = path;
    return true;
}

bool ClsSafeFolder::OpenFile(const ClsString& name, ClsFile& file, int mode)
{
    static const int kFlags[] = {O_RDONLY, O_RDWR, O_RDWR | O_CREAT | O_EXCL, O_RDWR | O_CREAT};
    // mode is used directly as an index into kFlags, hence the range check.
    if (!IsOpen() || !IsValidFileName(name) || mode < 0 || mode > kFileCreateEmpty || !file.Close())
        return false;
    // Never O_TRUNC: a file is emptied only once it is known to be ours alone.
    int descriptor = OpenCheckedFile(Descriptor(), name.Text(), kFlags[mode]);
    // OpenCheckedFile may have returned -1; AttachDescriptor's result decides whether anything was
    // opened.
    if (!file.AttachDescriptor(descriptor, mode))
        return false;
    // The file is emptied only here, after the link and type checks, so a planted link or
    // hard-linked file is never truncated.
    if (mode == kFileCreateEmpty && (!file.Seek(0) || ftruncate(file.Descriptor(), 0) != 0)) {
        file.Close();
        return false;
    }
    return true;
}

bool ClsSafeFolder::CreateTempFile(ClsFile& file, ClsString& name)
{
    if (!IsOpen())
        return false;
    unsigned char bytes[16];
    if (!RandomBytes(bytes, sizeof bytes))
        return false;
    // 16 bytes give 32 hex digits; sizeof ".part" is 6, counting its NUL, so the buffer holds 38
    // bytes.
    char text[sizeof bytes * 2 + sizeof ".part"];
    for (size_t i = 0; i < sizeof bytes; ++i)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    memcpy(text + 2 * sizeof bytes, ".part", sizeof ".part");
    // O_EXCL makes creation fail instead of reusing a name that already exists.
    int descriptor = OpenCheckedFile(Descriptor(), text, O_RDWR | O_CREAT | O_EXCL);
    if (!file.AttachDescriptor(descriptor, kFileReadWrite))
        return false;
    name = text;
    return true;
}

bool ClsSafeFolder::IsRegularFile(const ClsString& name, bool singleLink)
{
    if (!IsOpen() || !IsValidFileName(name))
        return false;
    struct stat info;
    if (fstatat(Descriptor(), name.Text(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(info.st_mode) && (!singleLink || info.st_nlink == 1);
}

bool ClsSafeFolder::RenameFile(const ClsString& oldName, const ClsString& newName, int moveFlags, bool& result)
{
    result = false;
    // The same name is refused, and the source must be a regular file with one link.
    if (oldName.Equals(newName) || !IsRegularFile(oldName, true) || !IsValidFileName(newName))
        return false;
    struct stat info;
    // ENOENT means the new name is free; any other stat error refuses the move.
    if (fstatat(Descriptor(), newName.Text(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
    } else if (!IsSingleLinkRegular(info)) {
        return false;
    }
    int folder = Descriptor();
    // Without kMoveReplaceExisting, MoveNoReplaceAt is used, so an existing target is left in
    // place.
    bool moved = (moveFlags & kMoveReplaceExisting)
        ? renameat(folder, oldName.Text(), folder, newName.Text()) == 0
        : MoveNoReplaceAt(folder, oldName.Text(), folder, newName.Text());
    if (moved)
        fsync(folder); // the new name survives a power cut
    result = moved;
    return moved;
}

bool ClsSafeFolder::DeleteFile(const ClsString& name)
{
    if (!IsRegularFile(name, false))
        return false;
    // With flags 0, unlinkat removes a file entry, never a directory.
    return unlinkat(Descriptor(), name.Text(), 0) == 0;
}
