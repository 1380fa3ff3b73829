#pragma once
// The main thread's event loop. The main thread runs SDL and nothing else: it owns the
// windows, turns their input into messages for the core thread and does the SDL calls
// that other threads hand it. Every SDL window, renderer and clipboard call happens on
// this thread.

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <functional>

class ClsPlatformWindow;

// Receives the input of every window, on the main thread.
class ClsMainLoopInput {
public:
    virtual ~ClsMainLoopInput() = default;
    virtual void OnKeyDown(const SDL_KeyboardEvent& key) = 0;
    virtual void OnTextInput(const char* utf8) = 0;
    // The user asked to close a window; true lets the program end.
    virtual bool OnCloseRequest(ClsPlatformWindow& window) = 0;
};

class ClsMainLoop {
public:
    // Starts SDL's video and events on the calling thread, which is the main thread
    // from then on. SDL's own signal handlers stay off (the program has its own).
    static bool Init();
    // Drops the tasks still queued and shuts down the SDL subsystems Init started.
    static void Shutdown();
    static bool IsRunning();
    static bool IsMainThread();

    // Runs the loop until a quit request; returns the exit code of the first request.
    static int Run();
    // Any thread, also before Run: ends Run with this exit code.
    static void PostQuit(int exitCode);
    // Any thread: runs the task on the main thread, in the order posted. False when the
    // loop is shut down or SDL's queue is full; the task then never runs.
    static bool PostTask(std::function<void()> task);

    static void SetInput(ClsMainLoopInput* input);
    static void AddWindow(ClsPlatformWindow* window);
    static void RemoveWindow(ClsPlatformWindow* window);

private:
    static void Dispatch(const SDL_Event& event);
};
