#pragma once
// Which modifier keys are held down at this moment, asked of the display server itself
// rather than of SDL, which learns key states only from events to its own windows and
// so knows nothing before the first window opens. False without an X display. It opens
// a display connection of its own, so call it while no other thread is inside Xlib (the
// start runs while the main thread waits for it).

// A Shift key (left or right) and a Control key (left or right) are both down.
bool ShiftAndControlHeld();
