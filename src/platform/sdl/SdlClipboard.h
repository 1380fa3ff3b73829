#pragma once
// The SDL side of the text clipboard. SDL's clipboard calls run on the main thread
// only. Other threads read a copy that the main thread keeps fresh (at start, when a
// window gains focus and when SDL reports a change) and hand their writes to the main
// thread without waiting for it, so that neither thread ever waits on the other.

#include "foundation/ClsString.h"

namespace SdlClipboard {

// Any thread: the latest known clipboard text; false (text unchanged) when it is empty.
bool GetText(ClsString& text);
// Any thread: puts text on the clipboard. Reads that follow see it at once; the SDL
// call runs on the main thread, at once when called there. False when it cannot be
// handed over (the main loop is not running).
bool SetText(const ClsString& text);
// Main thread: reads the system clipboard into the copy.
void Refresh();

} // namespace SdlClipboard
