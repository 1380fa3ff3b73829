#pragma once
// The open-file choosers. The chooser is a program of its own (zenity by default; the
// program is a setting, so tests can put a script in its place) run as a child process:
// the call returns at once and the answer arrives later through the completion function,
// which runs on the chooser's watcher thread. The core turns that call into a message
// posted to its loop. One chooser is shown at a time; while it is shown the file-dialog
// mark is set and the windows ignore pointer input.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"

#include <functional>

// chosen is true when at least one path came back; the paths are as the chooser gave them.
using ClsFilesChosen = std::function<void(bool chosen, ClsList<ClsString>& paths)>;
using ClsFileChosen = std::function<void(bool chosen, ClsString& path)>;

void SetFileChooserProgram(const ClsString& program);
ClsString FileChooserProgram();

// Several files, filtered to "Supported files" (the extensions, without dot, in either
// case) with "All files" as the other choice.
bool ChooseFilesToOpen(ClsList<ClsString>& extensions, ClsFilesChosen completion);
// One file; every file is listed (the extensions are only a default on other systems).
bool ChooseFileToOpen(ClsList<ClsString>& extensions, ClsFileChosen completion);
// Both empty the extension list and return false, with no completion to follow, when
// a chooser is already shown or the program cannot be started.

// The file-dialog mark.
bool IsFileDialogOpen();
// Ends a chooser still shown (at shut-down); its completion reports nothing chosen.
// Waits until that completion has returned.
void CloseFileChooser();
