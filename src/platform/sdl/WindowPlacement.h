#pragma once
// Where the main and the external window go, worked out from the list of monitors
// alone so that layouts of several monitors can be checked without having them.
// The main window sits on the primary monitor; the external window on the monitor
// the operator chose, or for the automatic choice on the first one that is not
// primary.

#include "foundation/ClsList.h"

struct ClsMonitor {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool primary = false;
};

struct ClsPlacementRequest {
    bool external = false;
    // The window's content is attached and wants to be seen (external window only).
    bool viewAttached = true;
    bool windowShown = true;
    // 0 off, 1 automatic, n >= 2 the monitor numbered n - 1 in list order.
    int monitorChoice = 1;
    bool fullScreen = false;
    // With a single monitor the automatic choice finds nothing; with this set the
    // external window then shows as an ordinary window on that monitor instead of
    // staying hidden, so that the second screen's picture can still be watched.
    bool previewOnSingleMonitor = false;
};

struct ClsPlacement {
    bool shown = false;
    // Borderless over the whole monitor rectangle, else a normal resizable window.
    bool borderless = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

ClsPlacement PlaceWindow(const ClsList<ClsMonitor>& monitors, const ClsPlacementRequest& request);
