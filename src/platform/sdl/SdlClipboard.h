#pragma once
// The SDL side of the text clipboard (platform/Clipboard.h is what the rest of the
// program calls). SDL's clipboard calls run on the main thread only. The copy that other
// threads read is refreshed here at start, when a window gains focus and when SDL
// reports a change; writes from other threads are handed to the main thread without
// waiting for it, so that neither thread ever waits on the other.

#include "foundation/ClsString.h"

namespace SdlClipboard {

// Main thread: becomes the clipboard's writer; Uninstall takes that back.
void Install();
void Uninstall();
// Main thread: puts the text on the clipboard at once and into the copy.
bool SetTextNow(const ClsString& text);
// Main thread: the system clipboard's text, read now; false when there is none.
bool GetTextNow(ClsString& text);
// Main thread: reads the system clipboard into the copy.
void Refresh();

} // namespace SdlClipboard
