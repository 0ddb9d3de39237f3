#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Types.h"

class CDialog;

// The layer's seams for tests, benchmarks and tools: each replaces what a
// test cannot have (a person at a modal window, the desktop's default
// application, removable media, the system's CA store) or cannot wait for.
// Application code never includes this header.

// Modal windows (message boxes, modal dialogs) can be answered by a handler
// instead of a person, so tests see exactly what was shown.
enum class ModalKind { MessageBox, Dialog };

struct ModalRun {
    ModalKind kind;
    CString title{};            // the window's caption
    CString text{};             // a message box's text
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

// ShellExecuteEx hands the host path that would be opened to the handler
// instead of starting a program. Empty: the desktop opens it.
using ShellHandler = std::function<bool(const std::string& hostPath)>;
void SetShellHandler(ShellHandler handler);

// Where storage cards are looked up: the mount table (default
// /proc/self/mountinfo) and the user whose media folders count (default:
// the user running the program).
void SetMountTable(const std::string& mountInfoPath);
void SetMediaUser(const std::string& user);
// The folders whose direct subfolders are cards, "{user}" standing for the
// user (default /media/{user} and /run/media/{user}).
void SetMediaFolders(const std::vector<std::string>& folders);

// The data folder (and whether storage cards may take over from it) and the
// three settings above, so that a fixture can put back what it found.
struct DeviceSettings {
    std::string dataFolder;
    std::string mountTable;
    std::string mediaUser;
    std::vector<std::string> mediaFolders;
    bool cardsTakeOver = true;
};
DeviceSettings SaveDeviceSettings();
void RestoreDeviceSettings(const DeviceSettings& settings);

// HTTP defaults: connecting gives up after 30 s; a transfer that moves less
// than 1 byte per second for 60 s fails.
void SetHttpTimeouts(std::chrono::seconds connect, std::chrono::seconds stall);
// TLS verification against this CA file; empty means the system store.
void SetHttpCaFile(const std::string& path);

// The Name() of the idle inhibitor SystemIdleTimerReset's worker picked
// ("logind", "screensaver" or "none"); null until it has picked one.
const char* ChosenIdleInhibitorName();
