#include "updater/RemoveInstallerFiles.h"

#include "updater/Utf8Validity.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int kArgumentCount = 9;
constexpr int kInstallerArgument = 2;
constexpr int kReadyArgument = 8;
// Room for the longest path the installer builds; a folder within 32 bytes of it is refused.
constexpr size_t kPathCapacity = 32768;
constexpr size_t kNameReserve = 32;

} // namespace

void RemoveInstallerFiles(int count, const char* const* arguments)
{
    if (count != kArgumentCount)
        return;

    const char* installerPath = arguments[kInstallerArgument];
    const char* lastSlash = std::strrchr(installerPath, '/');
    if (lastSlash == nullptr)
        return;
    const char* installerName = lastSlash + 1;
    // Only the installer names the updater downloads, compared byte for byte, so that
    // no other file can be named for removal.
    if (std::strcmp(installerName, "installer.pkg") != 0 && std::strcmp(installerName, "installer.msi") != 0)
        return;

    std::string folder(installerPath, static_cast<size_t>(installerName - installerPath));
    if (folder.size() + kNameReserve >= kPathCapacity)
        return;
    // The marker must lie in the installer's own folder, written the same way.
    if (folder + "ready" != arguments[kReadyArgument])
        return;

    for (const char* name : {installerName, "ready", "ready.cancel"}) {
        std::string path = folder + name;
        if (!IsValidUtf8(path.c_str()))
            continue;
        // unlink removes a symbolic link itself, never what it points to. A missing
        // file or one that cannot be removed is left for the next name.
        (void)unlink(path.c_str());
    }
}
