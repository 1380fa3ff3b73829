#pragma once
// SIGTERM and SIGINT end the program in order rather than killing it: the handler only
// notes the signal, and a small thread of its own passes it on to a quit function that
// may take locks. SIGPIPE is ignored, so that a peer closing a socket is an error
// result and never the end of the process.

using QuitFunction = void (*)(int signalNumber);

// Installs the handlers; false (and nothing installed) when the thread or the pipe
// cannot be made.
bool InstallQuitSignals(QuitFunction quit);
// Puts the default actions back and ends the thread.
void RemoveQuitSignals();
