#pragma once
// Turns the windows' keyboard input into keyboard messages for the keyboard manager on
// the core loop: the edit shortcuts into commands (cut and copy are sent and their text
// put on the clipboard; paste carries the clipboard's text), the keys of the key table
// into key messages, and typed text into one message per code point. Main thread only.

#include "platform/sdl/ClsMainLoop.h"

#include <cstdint>
#include <functional>

class ClsMessageLoop;

class ClsKeyboardInput : public ClsMainLoopInput {
public:
    // The loop the keyboard manager runs on, and who decides on a close request.
    ClsKeyboardInput(ClsMessageLoop& coreLoop, std::function<bool()> queryClose);

    void OnKeyDown(const SDL_KeyboardEvent& key) override;
    void OnTextInput(const char* utf8) override;
    bool OnCloseRequest(ClsPlatformWindow& window) override;

    // One of the six edit commands by its command id; other ids do nothing.
    void RunCommand(uint16_t commandId);

private:
    ClsMessageLoop& m_coreLoop;
    std::function<bool()> m_queryClose;
};
