/*
 * Table-driven checks of PlaceWindow, which turns a monitor list and a request for the main or the
 * external window into a placement. The placement says whether the window is shown, whether it is
 * borderless, and gives its rectangle. Each case lists its monitors in a given order, and the
 * order matters because numbered external choices count positions in the list.
 */
#include "platform/sdl/WindowPlacement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies the vector into a ClsList in the same order, since PlaceWindow takes the program's list
// type.
ClsList<ClsMonitor> Monitors(std::vector<ClsMonitor> list)
{
    ClsList<ClsMonitor> monitors;
    for (const ClsMonitor& monitor : list)
        monitors.Append(monitor);
    return monitors;
}

// Monitors are given as left, top, right, bottom and a primary flag. For example, kLeft runs from
// x -1280 to 0, so a full-screen window on it is 1280 wide and 1024 high.
const ClsMonitor kPrimary{0, 0, 1920, 1080, true};
const ClsMonitor kLeft{-1280, 0, 0, 1024, false};
const ClsMonitor kRight{1920, 0, 3840, 1080, false};

struct PlacementCase {
    const char* name;
    std::vector<ClsMonitor> monitors;
    ClsPlacementRequest request;
    ClsPlacement expected;
};

// Builds a request for the external window. Going by the cases below, choice 0 is off, 1 is
// automatic, and 2 upward pick listed monitors starting from the first.
ClsPlacementRequest External(int choice, bool fullScreen, bool shown = true, bool preview = false)
{
    ClsPlacementRequest request;
    request.external = true;
    request.monitorChoice = choice;
    request.fullScreen = fullScreen;
    request.windowShown = shown;
    request.previewOnSingleMonitor = preview;
    return request;
}

// A main-window request sets only fullScreen and leaves every other field at the request's
// defaults.
ClsPlacementRequest Main(bool fullScreen)
{
    ClsPlacementRequest request;
    request.fullScreen = fullScreen;
    return request;
}

} // namespace

TEST(WindowPlacement, MonitorListTable)
{
    // Windowed main windows are inset 100 and external ones 10 on each side. On the 1920x1080
    // primary the main window becomes 100,100 with 1920-200 by 1080-200, that is 1720x880. On
    // kRight it starts at 1920+100 = 2020. With no monitor at all it still opens at 100,100 in
    // 1080x600, and a 150x150 monitor, too small for the inset, is covered whole.
    const std::vector<PlacementCase> cases = {
        {"main windowed on the primary, inset 100", {kLeft, kPrimary, kRight}, Main(false),
            {true, false, 100, 100, 1720, 880}},
        {"main full screen covers the primary", {kRight, kPrimary}, Main(true), {true, true, 0, 0, 1920, 1080}},
        {"main without a primary takes the first", {kRight}, Main(false), {true, false, 2020, 100, 1720, 880}},
        {"main with no monitor still opens", {}, Main(false), {true, false, 100, 100, 1080, 600}},
        {"main on a tiny monitor keeps its size", {{0, 0, 150, 150, true}}, Main(false), {true, false, 0, 0, 150, 150}},
        {"automatic: first monitor that is not primary", {kPrimary, kLeft, kRight}, External(1, true),
            {true, true, -1280, 0, 1280, 1024}},
        {"automatic windowed: inset 10", {kLeft, kPrimary}, External(1, false), {true, false, -1270, 10, 1260, 1004}},
        {"choice 2 is the first listed monitor, even the primary", {kPrimary, kRight}, External(2, true),
            {true, true, 0, 0, 1920, 1080}},
        {"choice 3 is the second listed monitor", {kPrimary, kRight}, External(3, false),
            {true, false, 1930, 10, 1900, 1060}},
        {"a choice past the list hides", {kPrimary, kRight}, External(4, true), {}},
        {"a full-screen choice past the list hides rather than showing with no size", {kPrimary}, External(3, true), {}},
        {"off hides", {kPrimary, kRight}, External(0, true), {}},
        {"not wanted shown hides", {kPrimary, kRight}, External(1, true, false), {}},
        {"automatic on one monitor hides", {kPrimary}, External(1, true), {}},
        {"automatic on one monitor previews when asked", {kPrimary}, External(1, true, true, true),
            {true, false, 10, 10, 1900, 1060}},
        {"automatic with only primaries finds none", {kPrimary, {0, 0, 800, 600, true}}, External(1, true), {}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClsPlacement got = PlaceWindow(Monitors(c.monitors), c.request);
        EXPECT_EQ(got.shown, c.expected.shown);
        // A hidden case compares only shown, because its expected placement is default-built and
        // the rectangle does not matter.
        if (!c.expected.shown)
            continue;
        EXPECT_EQ(got.borderless, c.expected.borderless);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

// Even with a second monitor available, an external request whose view is not attached must not be
// shown.
TEST(WindowPlacement, ExternalNeedsItsView)
{
    ClsPlacementRequest request = External(1, true);
    request.viewAttached = false;
    EXPECT_FALSE(PlaceWindow(Monitors({kPrimary, kRight}), request).shown);
}
