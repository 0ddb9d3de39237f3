#pragma once

#include <functional>

// The window's thread and calls from other threads onto it.
//
// Widgets live on the thread that created the application object (the UI
// thread). Any other thread reaches them only through RunOnUiThread.

// True on the UI thread, or when no application object exists yet.
bool IsUiThread();

// Runs `task` on the UI thread and waits until it has run. Called on the UI
// thread it runs at once. Returns false without running it once the windows
// are closing (BeginShutdown), also while it waits; the caller must then
// leave the windows alone.
bool RunOnUiThread(const std::function<void()>& task);

// UI thread only: lets paint, timer and posted events through, but no mouse
// or keyboard input, so a window stays painted during a long call on its own
// thread without taking commands.
void PumpUiEvents();

// Marks the windows as closing: waiting and later RunOnUiThread calls return
// false, and HTTP transfers on other threads give up at their next wait.
// EndShutdown clears the mark once the threads that saw it have ended.
void BeginShutdown();
void EndShutdown();
bool ShuttingDown();
