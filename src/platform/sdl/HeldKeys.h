#pragma once
// Which modifier keys are held down at this moment, asked of the display server itself
// rather than of SDL, which learns key states only from events to its own windows and
// so knows nothing before the first window opens. Any thread; false without a display.

// A Shift key (left or right) and a Control key (left or right) are both down.
bool ShiftAndControlHeld();
