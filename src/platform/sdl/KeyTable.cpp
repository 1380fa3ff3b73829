/*
 * Turns SDL key presses into the program's actions. Each press is checked in turn against the
 * shortcut table, then Shift+Delete, then the passed-on keys; anything else gives an empty action.
 * Modifiers must match exactly, so an extra Shift or Control changes the match or prevents one.
 * Typed text takes a separate path and is split into one string per well-formed UTF-8 code point.
 */
#include "platform/sdl/KeyTable.h"

#include "foundation/ClsList.h"

// The scan in TranslateKeyDown returns the first entry whose key, Control and Shift all equal the
// press. Ctrl+Shift+Z fails the undo entry on Shift and matches redo. Shift+Insert pastes and
// Ctrl+Insert copies.
const ClsKeyShortcut kKeyShortcuts[11] = {
    {SDLK_v, true, false, kCommandPaste},
    {SDLK_INSERT, false, true, kCommandPaste},
    {SDLK_c, true, false, kCommandCopy},
    {SDLK_INSERT, true, false, kCommandCopy},
    {SDLK_x, true, false, kCommandCut},
    {SDLK_c, true, false, kCommandCopy},
    {SDLK_v, true, false, kCommandPaste},
    {SDLK_z, true, false, kCommandUndo},
    {SDLK_z, true, true, kCommandRedo},
    {SDLK_y, true, false, kCommandRedo},
    {SDLK_a, true, false, kCommandSelectAll},
};

namespace {

// The keypad without Num Lock works as the arrow and paging keys.
SDL_Keycode KeypadNavigation(SDL_Keycode key)
{
    // Keypad 5 has no navigation meaning and comes back unchanged, so KeyCodeFor rejects it.
    switch (key) {
    case SDLK_KP_0: return SDLK_INSERT;
    case SDLK_KP_1: return SDLK_END;
    case SDLK_KP_2: return SDLK_DOWN;
    case SDLK_KP_3: return SDLK_PAGEDOWN;
    case SDLK_KP_4: return SDLK_LEFT;
    case SDLK_KP_6: return SDLK_RIGHT;
    case SDLK_KP_7: return SDLK_HOME;
    case SDLK_KP_8: return SDLK_UP;
    case SDLK_KP_9: return SDLK_PAGEUP;
    case SDLK_KP_PERIOD: return SDLK_DELETE;
    default: return key;
    }
}

int KeyCodeFor(SDL_Keycode key)
{
    switch (key) {
    case SDLK_TAB: return kKeyTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kKeyEnter;
    case SDLK_BACKSPACE: return kKeyBackspace;
    case SDLK_DELETE: return kKeyDelete;
    case SDLK_LEFT: return kKeyLeft;
    case SDLK_RIGHT: return kKeyRight;
    case SDLK_UP: return kKeyUp;
    case SDLK_DOWN: return kKeyDown;
    case SDLK_END: return kKeyEnd;
    case SDLK_HOME: return kKeyHome;
    case SDLK_PAGEUP: return kKeyPageUp;
    case SDLK_PAGEDOWN: return kKeyPageDown;
    case SDLK_ESCAPE: return kKeyEscape;
    case SDLK_F11: return kKeyF11;
    default: return -1;
    }
}

} // namespace

ClsKeyAction TranslateKeyDown(SDL_Keycode key, uint16_t modifiers)
{
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    const bool control = (modifiers & KMOD_CTRL) != 0;
    // Alt combinations belong to the window manager and are never ours.
    if (modifiers & KMOD_ALT)
        return ClsKeyAction{};
    // With Num Lock off, keypad 1 becomes End and so reaches kKeyEnd below. With Num Lock on,
    // keypad digits match nothing here.
    if (!(modifiers & KMOD_NUM))
        key = KeypadNavigation(key);

    ClsKeyAction action;
    for (const ClsKeyShortcut& shortcut : kKeyShortcuts) {
        if (shortcut.key == key && shortcut.control == control && shortcut.shift == shift) {
            action.kind = ClsKeyAction::kCommand;
            action.commandId = shortcut.commandId;
            return action;
        }
    }
    // Shift+Delete cuts, as in other editors; Delete alone is a key without shift.
    if (key == SDLK_DELETE && shift) {
        action.kind = ClsKeyAction::kCommand;
        action.commandId = kCommandCut;
        return action;
    }
    const int code = KeyCodeFor(key);
    if (code < 0)
        return action;
    action.kind = ClsKeyAction::kKey;
    action.keyCode = code;
    action.shift = shift;
    action.control = control;
    return action;
}

// The command ids are consecutive from cut, so the message is the offset: copy 0x8004 gives 1 and
// select all 0x8008 gives 5.
int KeyboardMessageForCommand(uint16_t commandId)
{
    if (commandId < kCommandCut || commandId > kCommandSelectAll)
        return -1;
    return commandId - kCommandCut;
}

namespace {

// Length of the well-formed UTF-8 sequence at text, or 0.
size_t WellFormedLength(const unsigned char* text, uint32_t& codePoint)
{
    const unsigned char lead = text[0];
    size_t length;
    uint32_t minimum;
    // Lead bytes 0xC0 and 0xC1, bytes from 0xF5 up and stray continuation bytes all fall to the
    // final else branch and give 0.
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A terminating zero fails the continuation test, so the read never passes the end of the
    // string.
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    // C3 A9 builds (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2. The
    // overlong E0 80 80 builds 0, below 0x800, so it gives 0.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

void SplitTypedText(const char* utf8, ClsList<ClsString>& characters)
{
    const auto* text = reinterpret_cast<const unsigned char*>(utf8);
    while (text && *text) {
        uint32_t codePoint = 0;
        const size_t length = WellFormedLength(text, codePoint);
        // Only the one bad byte is skipped and decoding restarts at the next byte, so the
        // characters that follow survive.
        if (length == 0) {
            ++text;
            continue;
        }
        if (codePoint != 8 && codePoint != 9 && codePoint != 13 && codePoint != 27)
            characters.Append(ClsString::FromBytes(reinterpret_cast<const char*>(text), length));
        text += length;
    }
}
