#pragma once
// A folder opened defensively before files inside it are created, opened, moved or
// deleted. The folder is opened component by component from the root, refusing symbolic
// links and invalid names, and every folder on the way stays open while it is in use.
// Files are then reached only relative to the open folder, by validated single names,
// and only when they are regular files with one link, so neither a link planted in the
// path nor a hard link to a file elsewhere can redirect a write. Media received from
// the server or other devices are written under a random temporary name ending ".part"
// and then moved to their final name. One thread at a time.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

class ClsFile;

// The move flag of ClsSafeFolder::RenameFile that allows replacing the target.
inline constexpr int kMoveReplaceExisting = 1;

class ClsSafeFolder {
public:
    ClsSafeFolder() = default;
    ~ClsSafeFolder() { CloseAll(); }
    ClsSafeFolder(const ClsSafeFolder&) = delete;
    ClsSafeFolder& operator=(const ClsSafeFolder&) = delete;

    // Closes every held folder and forgets the path.
    void CloseAll();

    // An absolute path without a final "/". With the create flag the last folder is
    // created when missing (mode 0700); every other folder must exist. A refused open
    // leaves the folder closed.
    bool Open(const ClsString& path, bool create);

    // Opens a file of the folder by one of ClsFile's modes. The file's own open stream
    // must close cleanly first; kFileCreateEmpty empties the file only after the checks.
    bool OpenFile(const ClsString& name, ClsFile& file, int mode);
    // Creates and opens ("r+b") a new file named by 32 random lower-case hexadecimal
    // digits and ".part"; the name is returned.
    bool CreateTempFile(ClsFile& file, ClsString& name);
    // True when the name is a regular file of the folder (not a link), and with the
    // flag when it has exactly one link.
    bool IsRegularFile(const ClsString& name, bool singleLink);
    // Moves a regular single-link file to a new name in the folder. The new name must
    // be free or, with kMoveReplaceExisting, a regular single-link file; without that
    // flag an existing target is never replaced. The result tells whether it moved.
    bool RenameFile(const ClsString& oldName, const ClsString& newName, int moveFlags, bool& result);
    // Deletes a regular file of the folder (any link count).
    bool DeleteFile(const ClsString& name);

    bool IsOpen() const { return m_path.HasText(); }
    const ClsString& Path() const { return m_path; }
    // The descriptor of the folder itself, -1 when closed.
    int Descriptor() const;

private:
    ClsString m_path;
    ClsList<int> m_held; // the root first, the folder itself last
};
