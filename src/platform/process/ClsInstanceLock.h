#pragma once
// Keeps the program to one running copy per user: an exclusive lock on a small file
// that is held for the whole run and given up by the system when the process ends,
// however it ends.

#include "foundation/ClsString.h"
#include "platform/process/AppFolders.h"

class ClsInstanceLock {
public:
    enum Result {
        kAcquired,
        kHeldElsewhere, // another copy runs
        kUnavailable,   // no lock file could be made; the program runs unguarded
    };

    ClsInstanceLock() = default;
    ClsInstanceLock(const ClsInstanceLock&) = delete;
    ClsInstanceLock& operator=(const ClsInstanceLock&) = delete;
    ~ClsInstanceLock() { Release(); }

    // "<name>.lock" in $XDG_RUNTIME_DIR, else in the data folder's parent.
    static ClsString LockFilePath(const EnvironmentLookup& environment, const ClsString& productName);

    Result Acquire(const ClsString& path);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
