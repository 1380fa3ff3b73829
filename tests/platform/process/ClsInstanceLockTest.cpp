#include "platform/process/ClsInstanceLock.h"

#include "platform/process/EnvironmentTable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

std::string MakeTempFolder()
{
    char pattern[] = "/tmp/lumenary-lock-XXXXXX";
    return mkdtemp(pattern);
}

// The lock as another process sees it.
ClsInstanceLock::Result AcquireInChild(const ClsString& path)
{
    pid_t child = fork();
    if (child == 0) {
        ClsInstanceLock lock;
        _exit(int(lock.Acquire(path)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return ClsInstanceLock::Result(WEXITSTATUS(status));
}

} // namespace

TEST(ClsInstanceLock, LockFilePathPrefersTheRuntimeFolder)
{
    EXPECT_STREQ(ClsInstanceLock::LockFilePath(
        EnvironmentTable({{"HOME", "/home/ann"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}), "Lumenary").Text(),
        "/run/user/1000/Lumenary.lock");
    EXPECT_STREQ(ClsInstanceLock::LockFilePath(EnvironmentTable({{"HOME", "/home/ann"}}), "Lumenary").Text(),
        "/home/ann/.local/share/Lumenary.lock");
    EXPECT_STREQ(ClsInstanceLock::LockFilePath(
        EnvironmentTable({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/"}, {"XDG_RUNTIME_DIR", "rel"}}), "Lumenary").Text(),
        "/data/Lumenary.lock");
}

TEST(ClsInstanceLock, OneHolderAtATime)
{
    const std::string folder = MakeTempFolder();
    const ClsString path((folder + "/sub/Lumenary.lock").c_str());
    {
        ClsInstanceLock lock;
        ASSERT_EQ(lock.Acquire(path), ClsInstanceLock::kAcquired);
        EXPECT_EQ(AcquireInChild(path), ClsInstanceLock::kHeldElsewhere);
        EXPECT_EQ(access(path.Text(), F_OK), 0);
    }
    // Released with its holder; the file stays for the next copy.
    EXPECT_EQ(AcquireInChild(path), ClsInstanceLock::kAcquired);
    [[maybe_unused]] int rc = system(("rm -rf '" + folder + "'").c_str());
}

TEST(ClsInstanceLock, ASymlinkInPlaceOfTheFileIsRefused)
{
    const std::string folder = MakeTempFolder();
    const std::string target = folder + "/elsewhere";
    const ClsString path((folder + "/Lumenary.lock").c_str());
    ASSERT_EQ(symlink(target.c_str(), path.Text()), 0);
    ClsInstanceLock lock;
    EXPECT_EQ(lock.Acquire(path), ClsInstanceLock::kUnavailable);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    [[maybe_unused]] int rc = system(("rm -rf '" + folder + "'").c_str());
}
