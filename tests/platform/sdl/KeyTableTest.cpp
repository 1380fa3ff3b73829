#include "platform/sdl/KeyTable.h"

#include "foundation/ClsList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct KeyCase {
    const char* name;
    SDL_Keycode key;
    uint16_t modifiers;
    ClsKeyAction::Kind kind;
    int value; // command id or key code
    bool shift;
    bool control;
};

} // namespace

TEST(KeyTable, ShortcutsAndKeys)
{
    const uint16_t ctrl = KMOD_LCTRL;
    const uint16_t shift = KMOD_LSHIFT;
    const uint16_t num = KMOD_NUM;
    const std::vector<KeyCase> cases = {
        {"Ctrl+X cuts", SDLK_x, ctrl, ClsKeyAction::kCommand, kCommandCut, false, false},
        {"Ctrl+C copies", SDLK_c, ctrl, ClsKeyAction::kCommand, kCommandCopy, false, false},
        {"right Ctrl+C copies", SDLK_c, KMOD_RCTRL, ClsKeyAction::kCommand, kCommandCopy, false, false},
        {"Ctrl+C with Caps Lock copies", SDLK_c, uint16_t(ctrl | KMOD_CAPS), ClsKeyAction::kCommand, kCommandCopy, false, false},
        {"Ctrl+Insert copies", SDLK_INSERT, ctrl, ClsKeyAction::kCommand, kCommandCopy, false, false},
        {"Ctrl+V pastes", SDLK_v, ctrl, ClsKeyAction::kCommand, kCommandPaste, false, false},
        {"Shift+Insert pastes", SDLK_INSERT, shift, ClsKeyAction::kCommand, kCommandPaste, false, false},
        {"keypad Shift+Insert pastes", SDLK_KP_0, shift, ClsKeyAction::kCommand, kCommandPaste, false, false},
        {"Ctrl+Z undoes", SDLK_z, ctrl, ClsKeyAction::kCommand, kCommandUndo, false, false},
        {"Ctrl+Shift+Z redoes", SDLK_z, uint16_t(ctrl | shift), ClsKeyAction::kCommand, kCommandRedo, false, false},
        {"Ctrl+Y redoes", SDLK_y, ctrl, ClsKeyAction::kCommand, kCommandRedo, false, false},
        {"Ctrl+A selects all", SDLK_a, ctrl, ClsKeyAction::kCommand, kCommandSelectAll, false, false},
        {"Shift+Delete cuts", SDLK_DELETE, shift, ClsKeyAction::kCommand, kCommandCut, false, false},
        {"Ctrl+Shift+C is no shortcut", SDLK_c, uint16_t(ctrl | shift), ClsKeyAction::kNone, 0, false, false},
        {"Ctrl+Alt+C is no shortcut", SDLK_c, uint16_t(ctrl | KMOD_LALT), ClsKeyAction::kNone, 0, false, false},
        {"plain c is text, not a key", SDLK_c, 0, ClsKeyAction::kNone, 0, false, false},
        {"Insert alone is nothing", SDLK_INSERT, 0, ClsKeyAction::kNone, 0, false, false},
        {"Delete alone", SDLK_DELETE, 0, ClsKeyAction::kKey, kKeyDelete, false, false},
        {"Ctrl+Delete keeps control", SDLK_DELETE, ctrl, ClsKeyAction::kKey, kKeyDelete, false, true},
        {"Tab", SDLK_TAB, 0, ClsKeyAction::kKey, kKeyTab, false, false},
        {"Shift+Tab", SDLK_TAB, shift, ClsKeyAction::kKey, kKeyTab, true, false},
        {"Enter", SDLK_RETURN, 0, ClsKeyAction::kKey, kKeyEnter, false, false},
        {"keypad Enter", SDLK_KP_ENTER, num, ClsKeyAction::kKey, kKeyEnter, false, false},
        {"Backspace", SDLK_BACKSPACE, 0, ClsKeyAction::kKey, kKeyBackspace, false, false},
        {"Shift+Left", SDLK_LEFT, shift, ClsKeyAction::kKey, kKeyLeft, true, false},
        {"Ctrl+Right", SDLK_RIGHT, ctrl, ClsKeyAction::kKey, kKeyRight, false, true},
        {"Up", SDLK_UP, 0, ClsKeyAction::kKey, kKeyUp, false, false},
        {"Down", SDLK_DOWN, 0, ClsKeyAction::kKey, kKeyDown, false, false},
        {"End", SDLK_END, 0, ClsKeyAction::kKey, kKeyEnd, false, false},
        {"Home", SDLK_HOME, 0, ClsKeyAction::kKey, kKeyHome, false, false},
        {"Page Up", SDLK_PAGEUP, 0, ClsKeyAction::kKey, kKeyPageUp, false, false},
        {"Page Down", SDLK_PAGEDOWN, 0, ClsKeyAction::kKey, kKeyPageDown, false, false},
        {"Escape", SDLK_ESCAPE, 0, ClsKeyAction::kKey, kKeyEscape, false, false},
        {"F11", SDLK_F11, 0, ClsKeyAction::kKey, kKeyF11, false, false},
        {"keypad 4 without Num Lock is Left", SDLK_KP_4, 0, ClsKeyAction::kKey, kKeyLeft, false, false},
        {"keypad 4 with Num Lock is text", SDLK_KP_4, num, ClsKeyAction::kNone, 0, false, false},
        {"Alt+Left belongs to the window manager", SDLK_LEFT, KMOD_LALT, ClsKeyAction::kNone, 0, false, false},
        {"F10 is nothing", SDLK_F10, 0, ClsKeyAction::kNone, 0, false, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClsKeyAction action = TranslateKeyDown(c.key, c.modifiers);
        ASSERT_EQ(action.kind, c.kind);
        if (c.kind == ClsKeyAction::kCommand) {
            EXPECT_EQ(action.commandId, c.value);
        }
        if (c.kind == ClsKeyAction::kKey) {
            EXPECT_EQ(action.keyCode, c.value);
            EXPECT_EQ(action.shift, c.shift);
            EXPECT_EQ(action.control, c.control);
        }
    }
}

TEST(KeyTable, CommandsMapToKeyboardMessages)
{
    EXPECT_EQ(KeyboardMessageForCommand(kCommandCut), kKeyboardCut);
    EXPECT_EQ(KeyboardMessageForCommand(kCommandCopy), kKeyboardCopy);
    EXPECT_EQ(KeyboardMessageForCommand(kCommandPaste), kKeyboardPaste);
    EXPECT_EQ(KeyboardMessageForCommand(kCommandUndo), kKeyboardUndo);
    EXPECT_EQ(KeyboardMessageForCommand(kCommandRedo), kKeyboardRedo);
    EXPECT_EQ(KeyboardMessageForCommand(kCommandSelectAll), kKeyboardSelectAll);
    EXPECT_EQ(KeyboardMessageForCommand(0x8002), -1);
    EXPECT_EQ(KeyboardMessageForCommand(0x8009), -1);
}

TEST(KeyTable, TypedTextSplitsIntoCodePoints)
{
    struct SplitCase {
        const char* name;
        const char* input;
        std::vector<std::string> expected;
    };
    const std::vector<SplitCase> cases = {
        {"ascii", "ab", {"a", "b"}},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
        {"a combining mark is its own character", "e\xCC\x81", {"e", "\xCC\x81"}},
        {"backspace, tab, return and escape are dropped", "a\b\t\r\x1b" "b", {"a", "b"}},
        {"a stray continuation byte is dropped", "a\x80" "b", {"a", "b"}},
        {"an overlong form is dropped", "\xC0\xAF" "z", {"z"}},
        {"an encoded surrogate is dropped", "\xED\xA0\x80" "z", {"z"}},
        {"a sequence cut short keeps what follows", "\xE2\x82" "z", {"z"}},
        {"beyond U+10FFFF is dropped", "\xF4\x90\x80\x80" "z", {"z"}},
        {"empty", "", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClsList<ClsString> characters;
        SplitTypedText(c.input, characters);
        std::vector<std::string> got;
        for (auto* node = characters.Head(); node; node = node->next)
            got.push_back(node->value.Text());
        EXPECT_EQ(got, c.expected);
    }
}
