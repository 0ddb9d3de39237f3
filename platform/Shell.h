#pragma once

#include "platform/CString.h"
#include "platform/Types.h"

class CWnd;

// A request to open a file with the program the desktop associates with it.
struct SHELLEXECUTEINFO {
    DWORD cbSize = sizeof(SHELLEXECUTEINFO);
    DWORD fMask = 0;
    CWnd* hwnd = nullptr;
    const char* lpVerb = nullptr;  // null: the default action
    CString lpFile;                // a device path
    const char* lpParameters = nullptr;
    const char* lpDirectory = nullptr;
    int nShow = SW_SHOWNORMAL;
};

// Hands the file to the desktop's default application. UI thread. Returns
// whether the desktop took it.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

// Whether the shared MIME database, asked by the file's name alone, calls it
// audio or video. The name is what the desktop's default application is
// chosen by, and it comes from a feed: anything else may be a program.
bool IsAudioOrVideoFile(const CString& devicePath);
