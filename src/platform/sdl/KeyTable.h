#pragma once
// The program's keyboard shortcuts and the keys it passes on, looked up from SDL key
// presses. Shortcuts become the six edit commands under their fixed command ids; the
// keys of the KeyCode table become key messages; everything else is ignored here (its
// typed text arrives separately).

#include "foundation/ClsKeyboardTarget.h"

#include <SDL2/SDL_keycode.h>

#include <cstdint>

inline constexpr uint16_t kCommandCut = 0x8003;
inline constexpr uint16_t kCommandCopy = 0x8004;
inline constexpr uint16_t kCommandPaste = 0x8005;
inline constexpr uint16_t kCommandUndo = 0x8006;
inline constexpr uint16_t kCommandRedo = 0x8007;
inline constexpr uint16_t kCommandSelectAll = 0x8008;

struct ClsKeyAction {
    enum Kind { kNone, kCommand, kKey };
    Kind kind = kNone;
    uint16_t commandId = 0;
    int32_t keyCode = 0;
    bool shift = false;
    bool control = false;
};

// The shortcut table, in its original order; modifiers must match exactly.
struct ClsKeyShortcut {
    SDL_Keycode key;
    bool control;
    bool shift;
    uint16_t commandId;
};
extern const ClsKeyShortcut kKeyShortcuts[11];

// A key press with its modifier state (SDL_Keymod bits).
ClsKeyAction TranslateKeyDown(SDL_Keycode key, uint16_t modifiers);

// The keyboard message (cut 0 to select all 5) for a command id; -1 for other ids.
int KeyboardMessageForCommand(uint16_t commandId);

template <typename T> class ClsList;

// Splits text input into one string per code point, the form typed characters travel
// in. Backspace, tab, carriage return and escape are dropped (they arrive as keys), and
// so is every byte that does not start a well-formed UTF-8 sequence.
void SplitTypedText(const char* utf8, ClsList<ClsString>& characters);
