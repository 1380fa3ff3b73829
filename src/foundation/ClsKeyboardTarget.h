#pragma once
// What a view implements to receive keyboard input from the keyboard manager, and the
// ids and codes that input travels with. Targets answer true when they used the input;
// the manager then offers it to nobody else.

#include "foundation/ClsString.h"

#include <cstdint>

enum KeyboardMessage : uint32_t {
    kKeyboardCut = 0,
    kKeyboardCopy = 1,
    kKeyboardPaste = 2,
    kKeyboardUndo = 3,
    kKeyboardRedo = 4,
    kKeyboardSelectAll = 5,
    kKeyboardTypedCharacter = 6,
    kKeyboardKey = 7,
};

enum KeyCode : int32_t {
    kKeyTab = 0,
    kKeyEnter = 1,
    kKeyBackspace = 2,
    kKeyDelete = 3,
    kKeyLeft = 4,
    kKeyRight = 5,
    kKeyUp = 6,
    kKeyDown = 7,
    kKeyEnd = 8,
    kKeyHome = 9,
    kKeyPageUp = 10,
    kKeyPageDown = 11,
    kKeyEscape = 12,
    kKeyF11 = 13,
};

// The data of a key message (7): a heap block that the manager frees.
struct ClsKeyRecord {
    int32_t keyCode = 0;
    uint8_t shift = 0;
    uint8_t control = 0;
};

class ClsKeyboardTarget {
public:
    virtual ~ClsKeyboardTarget() = default;
    // One typed character as UTF-8.
    virtual bool OnText(const ClsString& text) = 0;
    virtual bool OnKey(int32_t keyCode, bool shift, bool control) = 0;
    // Commands 0 to 5 (cut to select all). Cut and copy carry the sender's empty
    // string for the selected text; paste carries the clipboard text; the rest null.
    virtual bool OnCommand(uint32_t commandId, ClsString* data) = 0;
};
