#pragma once

#include <functional>

#include "platform/CString.h"
#include "platform/Types.h"

class CDialog;

// Modal windows (message boxes, modal dialogs) can be answered by a handler
// instead of a person, so tests see exactly what was shown.

enum class ModalKind { MessageBox, Dialog };

struct ModalRun {
    ModalKind kind;
    CString title;              // the window's caption
    CString text;               // a message box's text
    bool exclamation = false;   // a message box's icon
    UINT templateId = 0;        // a dialog's template
    CDialog* dialog = nullptr;  // a dialog, up and initialised
};

// The handler runs on the UI thread once each modal window is up and its
// loop runs. It may drive the dialog's controls and ends the run with
// EndModal; a run it leaves open waits for the user. Empty: no handler.
using ModalHandler = std::function<void(const ModalRun&)>;
void SetModalHandler(ModalHandler handler);

// Ends the innermost modal run with `result` (a message box takes any).
void EndModal(int result);

// For the platform: runs of modal windows report themselves here.
void NotifyModalRun(const ModalRun& run);
void PushModalEnder(std::function<void(int)> ender);
void PopModalEnder();
