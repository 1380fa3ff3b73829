#pragma once
// Removes a finished update's installer and its two marker files. The caller passes
// the whole command line (program name first, UTF-8); only a command line of nine
// strings whose installer path and ready marker path agree is acted on.

void RemoveInstallerFiles(int count, const char* const* arguments);
