/*
 * Computes where a window goes from a monitor list alone. The main window uses the primary
 * monitor, else the first non-empty one, else a default 1280 by 800 rectangle. The external window
 * is placed by the operator's monitor choice and may come back hidden. Both then become either a
 * borderless window over the whole monitor or a window inset on every side.
 */
#include "platform/sdl/WindowPlacement.h"

namespace {

constexpr int kMainInset = 100;
constexpr int kExternalInset = 10;

bool IsEmptyRect(const ClsMonitor& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// A window inset on every side; a monitor too small for the inset keeps its full size.
ClsPlacement Windowed(const ClsMonitor& rect, int inset)
{
    // With inset 100, a 1920 by 1080 monitor at 0,0 gives a window at 100,100 sized 1720 by 880. A
    // monitor 150 wide fails 150 > 200 and is filled whole.
    if (rect.right - rect.left <= 2 * inset || rect.bottom - rect.top <= 2 * inset)
        inset = 0;
    return ClsPlacement{true, false, rect.left + inset, rect.top + inset,
        rect.right - rect.left - 2 * inset, rect.bottom - rect.top - 2 * inset};
}

ClsPlacement Borderless(const ClsMonitor& rect)
{
    return ClsPlacement{true, true, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

ClsPlacement PlaceMain(const ClsList<ClsMonitor>& monitors, const ClsPlacementRequest& request)
{
    // Without any monitor reported the window still opens, at a common size.
    ClsMonitor rect{0, 0, 1280, 800, true};
    const ClsMonitor* first = nullptr;
    const ClsMonitor* primary = nullptr;
    // Empty rectangles are ignored for both choices, so an empty primary gives way to the first
    // usable monitor.
    for (auto* node = monitors.Head(); node; node = node->next) {
        if (IsEmptyRect(node->value))
            continue;
        if (!first)
            first = &node->value;
        if (node->value.primary && !primary)
            primary = &node->value;
    }
    if (primary)
        rect = *primary;
    else if (first)
        rect = *first;
    return request.fullScreen ? Borderless(rect) : Windowed(rect, kMainInset);
}

ClsPlacement PlaceExternal(const ClsList<ClsMonitor>& monitors, const ClsPlacementRequest& request)
{
    const int choice = request.monitorChoice;
    const bool wanted = request.viewAttached && request.windowShown && choice != 0;
    if (!wanted)
        return ClsPlacement{};
    // With one monitor the automatic choice has no second screen. The window appears only as the
    // preview, inset on that monitor.
    if (choice == 1 && monitors.Count() == 1) {
        if (!request.previewOnSingleMonitor || IsEmptyRect(monitors.Head()->value))
            return ClsPlacement{};
        return Windowed(monitors.Head()->value, kExternalInset);
    }
    const ClsMonitor* target = nullptr;
    // Numbering starts at 2 for the first monitor, so choice 3 picks the second in list order.
    // Choice 1 never equals a number and instead takes the first non-primary monitor, even an
    // empty one, which the check below then hides.
    int number = 2;
    for (auto* node = monitors.Head(); node; node = node->next, ++number) {
        if (number == choice || (choice == 1 && !node->value.primary)) {
            target = &node->value;
            break;
        }
    }
    // A choice that names no monitor hides the window; it is not shown with no size.
    if (!target || IsEmptyRect(*target))
        return ClsPlacement{};
    return request.fullScreen ? Borderless(*target) : Windowed(*target, kExternalInset);
}

} // namespace

ClsPlacement PlaceWindow(const ClsList<ClsMonitor>& monitors, const ClsPlacementRequest& request)
{
    return request.external ? PlaceExternal(monitors, request) : PlaceMain(monitors, request);
}
