#pragma once
// A system message box for the few failures that happen before the program has any
// window of its own. Blocks until the user closes it; the text also goes to stderr,
// for when there is no display to show it on.

void ShowErrorMessageBox(const char* title, const char* text);
