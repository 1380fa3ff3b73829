/*
 * Checks that text set through SetClipboardText on another thread is seen by GetClipboardText at
 * once and survives a Refresh before the main loop runs. It also checks that the text reaches the
 * SDL system clipboard only after that loop runs, and that setting text fails once the clipboard
 * is uninstalled.
 */
#include "platform/sdl/SdlClipboard.h"

#include "platform/Clipboard.h"
#include "platform/sdl/ClsMainLoop.h"

#include <gtest/gtest.h>

#include <SDL2/SDL_clipboard.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Reads the SDL clipboard directly, not the program's copy. A null result becomes an empty string,
// and the returned buffer is released with SDL_free.
std::string SystemText()
{
    char* text = SDL_GetClipboardText();
    std::string result = text ? text : "";
    SDL_free(text);
    return result;
}

// Reads the text as the rest of the program sees it, through the platform clipboard interface.
std::string Copy()
{
    ClsString text;
    GetClipboardText(text);
    return text.Text();
}

} // namespace

TEST(SdlClipboard, AWriteFromAnotherThreadIsSeenAtOnceAndNotUndoneByARefresh)
{
    // The dummy video driver lets the main loop and clipboard start without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(ClsMainLoop::Init());
    SdlClipboard::Install();
    SdlClipboard::SetTextNow("old");
    EXPECT_EQ(Copy(), "old");

    std::thread core([] { EXPECT_TRUE(SetClipboardText("new")); });
    core.join();
    EXPECT_EQ(Copy(), "new");
    EXPECT_EQ(SystemText(), "old"); // the hand-over has not run yet
    // A refresh meanwhile (focus came back) reads the old text, and must not keep it.
    SdlClipboard::Refresh();
    EXPECT_EQ(Copy(), "new");

    // With a quit already posted, Run processes what is pending and returns, and by then the
    // system clipboard must hold "new".
    ClsMainLoop::PostQuit(0);
    ClsMainLoop::Run();
    EXPECT_EQ(SystemText(), "new");
    SdlClipboard::Refresh();
    EXPECT_EQ(Copy(), "new");

    SdlClipboard::Uninstall();
    ClsMainLoop::Shutdown();
    // After Uninstall and Shutdown there is no receiver for the text, so setting it must report
    // failure.
    EXPECT_FALSE(SetClipboardText("nobody takes it"));
}
