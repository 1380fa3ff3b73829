#pragma once
// The program's two per-user folders. The data folder holds what must survive (the
// database, media, settings files); the content folder holds what can be made again
// (log, caches, crash report). Both end in "/" and are never the same folder.
//
//   data:    $XDG_DATA_HOME/Lumenary (default ~/.local/share), else ~/Documents/Lumenary
//   content: $XDG_CACHE_HOME/Lumenary (default ~/.cache), else $XDG_DATA_HOME/Lumenary-content

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <functional>

// Reads one environment variable; null when unset. Tests pass their own table.
using EnvironmentLookup = std::function<const char*(const char*)>;
EnvironmentLookup ProcessEnvironment();

// The user's home folder: $HOME, else the password database; "" when neither knows.
ClsString HomeFolder(const EnvironmentLookup& environment);

// The folders to try, best first, each ending in "/". Relative XDG values are ignored,
// as the XDG rules require.
void DataFolderCandidates(const EnvironmentLookup& environment, const ClsString& productName,
    ClsList<ClsString>& candidates);
void ContentFolderCandidates(const EnvironmentLookup& environment, const ClsString& productName,
    ClsList<ClsString>& candidates);

// Takes the first candidate that exists or can be made (mode 0700) as a writable folder
// and is not the folder `other` names. On success the folder is stored; otherwise it is
// left unchanged and the result is false.
bool PrepareAppFolder(const ClsList<ClsString>& candidates, const ClsString& other, ClsString& folder);
