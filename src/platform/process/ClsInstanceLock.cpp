#include "platform/process/ClsInstanceLock.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

ClsString ClsInstanceLock::LockFilePath(const EnvironmentLookup& environment, const ClsString& productName)
{
    ClsString folder;
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        folder = runtime;
        if (folder.Text()[folder.Length() - 1] != '/')
            folder.AppendText("/");
    } else {
        ClsList<ClsString> candidates;
        DataFolderCandidates(environment, productName, candidates);
        if (candidates.IsEmpty())
            return ClsString();
        // The data folder's parent: the candidate without its last component.
        const ClsString& data = candidates.Head()->value;
        folder = data.Left(data.Length() - productName.Length() - 1);
    }
    folder.Append(productName);
    folder.AppendText(".lock");
    return folder;
}

ClsInstanceLock::Result ClsInstanceLock::Acquire(const ClsString& path)
{
    Release();
    if (path.IsEmpty())
        return kUnavailable;
    // The data folder's parent may not exist yet on a first start.
    MakeDirectories(path);

    int fd = open(path.Text(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kUnavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? kHeldElsewhere : kUnavailable;
    }
    m_fd = fd;
    return kAcquired;
}

void ClsInstanceLock::Release()
{
    if (m_fd < 0)
        return;
    // The file stays: removing it could let a third copy lock a new file while a
    // second one still waits on the old.
    close(m_fd);
    m_fd = -1;
}
