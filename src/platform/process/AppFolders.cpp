/*
 * Works out the folders for the program's data and content from the environment and the password
 * database. The candidate functions build ordered lists of folder paths ending in "/", and
 * PrepareAppFolder takes the first one it can create and write. EnvironmentLookup lets callers
 * pass a lookup other than the process environment.
 */
#include "platform/process/AppFolders.h"

#include "platform/FileSystem.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

EnvironmentLookup ProcessEnvironment()
{
    return [](const char* name) -> const char* { return getenv(name); };
}

namespace {

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

// path + "/" unless it already ends with one.
ClsString WithSlash(const char* path)
{
    ClsString result(path);
    if (result.Length() == 0 || result.Text()[result.Length() - 1] != '/')
        result.AppendText("/");
    return result;
}

// An absolute value of the variable wins. An unset or relative one falls back to the home folder:
// with HOME=/home/u, underHome ".local/share/" gives "/home/u/.local/share/".
ClsString XdgFolder(const EnvironmentLookup& environment, const char* variable, const char* underHome)
{
    const char* value = environment(variable);
    if (IsAbsolute(value))
        return WithSlash(value);
    ClsString home = HomeFolder(environment);
    if (home.IsEmpty())
        return ClsString();
    ClsString folder = WithSlash(home.Text());
    folder.AppendText(underHome);
    return folder;
}

void AppendCandidate(ClsList<ClsString>& candidates, const ClsString& base, const ClsString& name)
{
    if (base.IsEmpty())
        return;
    ClsString folder = ClsString::Concat(base, name);
    // The final "/" makes MakeDirectories create the last component as well:
    // "/home/u/.local/share/" and a product name become "/home/u/.local/share/" + name + "/".
    folder.AppendText("/");
    candidates.Append(folder);
}

bool SameFolder(const char* a, const char* b)
{
    struct stat first;
    struct stat second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0)
        return false;
    // Device and inode together identify a folder whatever path reaches it. False when either stat
    // fails, so a missing folder never counts as the same.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

ClsString HomeFolder(const EnvironmentLookup& environment)
{
    const char* home = environment("HOME");
    if (IsAbsolute(home))
        return ClsString(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit, so 16384 bytes are used instead.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && IsAbsolute(found->pw_dir))
        return ClsString(found->pw_dir);
    return ClsString();
}

void DataFolderCandidates(const EnvironmentLookup& environment, const ClsString& productName,
    ClsList<ClsString>& candidates)
{
    // Data goes to the XDG data folder first, then to a folder under Documents in the home folder.
    AppendCandidate(candidates, XdgFolder(environment, "XDG_DATA_HOME", ".local/share/"), productName);
    ClsString home = HomeFolder(environment);
    if (home.HasText())
        AppendCandidate(candidates, ClsString::ConcatText(WithSlash(home.Text()), "Documents/"), productName);
}

void ContentFolderCandidates(const EnvironmentLookup& environment, const ClsString& productName,
    ClsList<ClsString>& candidates)
{
    AppendCandidate(candidates, XdgFolder(environment, "XDG_CACHE_HOME", ".cache/"), productName);
    AppendCandidate(candidates, XdgFolder(environment, "XDG_DATA_HOME", ".local/share/"),
        ClsString::ConcatText(productName, "-content"));
}

bool PrepareAppFolder(const ClsList<ClsString>& candidates, const ClsString& other, ClsString& folder)
{
    for (auto* node = candidates.Head(); node; node = node->next) {
        const ClsString& candidate = node->value;
        if (!MakeDirectories(candidate))
            continue;
        struct stat info;
        if (stat(candidate.Text(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (access(candidate.Text(), W_OK | X_OK) != 0)
            continue;
        // Skipping a candidate that is the same folder as other keeps the data and content folders
        // apart, even through different paths.
        if (other.HasText() && SameFolder(candidate.Text(), other.Text()))
            continue;
        folder = candidate;
        return true;
    }
    return false;
}
