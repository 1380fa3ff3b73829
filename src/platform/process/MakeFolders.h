#pragma once
// Creates every missing folder of a path (mode 0700), up to its last "/" or the whole
// path when it does not end in one. True when the folder exists afterwards.
// Stands in for the files layer's MakeDirectories until start-up can use that one.

bool MakeFolders(const char* path);
