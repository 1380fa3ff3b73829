#pragma once
// The plain-text clipboard as the core thread sees it. The window side owns the real
// clipboard on the main thread: it installs a writer that queues a text for the main
// thread to put there, and refreshes the copy read here whenever the clipboard changes.
// Neither thread ever waits for the other, so a core thread blocked on the main thread
// (or the reverse) cannot deadlock over the clipboard.

#include "foundation/ClsString.h"

#include <functional>

// Queues the text for the clipboard; false when it cannot be handed over.
using ClsClipboardWriter = std::function<bool(const ClsString& text)>;

// Installed by the window side when its window opens, removed (empty) when it closes.
void SetClipboardWriter(ClsClipboardWriter writer);
// Called by the window side with the clipboard's text whenever it changes.
void UpdateClipboardCopy(const ClsString& text);

// The clipboard's text; false, with the string unchanged, when there is none.
bool GetClipboardText(ClsString& text);
// Puts the text (which may be empty) on the clipboard; false when no window side takes it.
bool SetClipboardText(const ClsString& text);
