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

// UI thread only: lets paint, timer and posted events through, so a window
// stays painted during a long call on its own thread. Mouse and keyboard
// input meant for the windows is dropped, except a close request: the
// window manager's, or Ctrl+Q, which closes the window it was typed in.
// Dialogs opened meanwhile (a message box) take their input as usual.
void PumpUiEvents();

// UI thread: true once a window that a close request reached during
// PumpUiEvents has closed, until it is shown again or destroyed. A long
// call on the UI thread should then give up, so that the program can end.
bool UiCloseRequested();

// Marks the windows as closing: waiting and later RunOnUiThread calls return
// false, and HTTP transfers on other threads give up at their next wait.
// EndShutdown clears the mark once the threads that saw it have ended.
void BeginShutdown();
void EndShutdown();
bool ShuttingDown();
