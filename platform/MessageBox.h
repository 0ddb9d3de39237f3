#pragma once

#include "platform/CString.h"
#include "platform/Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONEXCLAMATION = 0x30;

// A modal box with the text, an exclamation icon and one OK button, titled
// with the application's name. From any thread: off the UI thread it is shown
// on the UI thread and the caller waits until it is dismissed; once the
// windows are closing it shows nothing. Returns IDOK.
int AfxMessageBox(const CString& text, UINT type = MB_OK | MB_ICONEXCLAMATION);
