#pragma once
// Saving a service together with its change-log entry. Before the service's entry is
// written, every object its items name that the signed-in user owns gets an entry of
// its own when it has none (folders from the top of the tree down, then slides, songs
// and arrangements), so that the log, sent in order, names each object before the
// service that uses it. Core thread only.

#include "foundation/ClsMap.h"

#include <cstdint>

class ClsService;
class ClsSlide;

// Folder id -> the folder and those above it have their entries (true), or are being
// handled or failed (false). One map serves one EnsureServiceReferencesRecorded run.
using VisitedFolders = ClsMap<int64_t, bool>;

bool EnsureServiceReferencesRecorded(const ClsService& service);
bool EnsureSlideChangeRecorded(const ClsSlide& slide, VisitedFolders& visited);
// A cycle in the parent chain ends in the stored false instead of recursing for ever.
bool EnsureFolderChangeRecorded(int64_t idFolder, VisitedFolders& visited);
