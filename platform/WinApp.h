#pragma once

#include <vector>

#include "platform/CString.h"
#include "platform/CommandLine.h"
#include "platform/MessageMap.h"
#include "platform/Types.h"
#include "platform/Wnd.h"

// The application object. Its constructor runs before main, so it touches
// nothing of Qt; AfxWinMain sets the platform up and calls InitInstance.
class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // The program's work; its result is ignored once it returns (no message
    // loop follows: returning ends the program).
    virtual BOOL InitInstance();
    // The process's exit status, asked once InitInstance has returned.
    virtual int ExitInstance();

    // Feeds a later start handed over (an OPML import while this one runs),
    // on the UI thread. Returns false when the main window cannot take them
    // now (the sender tries again); else the window is raised.
    virtual bool OnFeedsHandedOver(const std::vector<CString>& urls);
    // A feed to subscribe to that a later start handed over (`quillon URL`
    // while this one runs), on the UI thread; false as above.
    virtual bool OnSubscribeHandedOver(const CString& url);

    // The command line as AfxWinMain read it.
    const CommandLine& GetCommandLineInfo() const;

    // Icon `id` of the program's resources. Handles live as long as the
    // process; nothing releases them.
    HICON LoadIcon(UINT id) const;

    CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// The application's name: the executable's file name without its extension.
CString AfxGetAppName();

// The shell's extra controls need no set-up here; kept so start-up reads as
// it does with MFC.
BOOL SHInitExtraControls();

// The program's entry: command line, HTTP set-up, data folder, single
// instance, then InitInstance. Returns the process's exit status.
int AfxWinMain(int argc, char** argv);

// A command given on the command line (an OPML import or export) runs
// without showing anything and without a display: Qt runs offscreen, a
// modal dialog takes its OK button at once and a message box is written to
// standard error instead, one line each. InitInstance runs as usual, but no
// single-instance hand-off or listener comes first. The number of message
// boxes such a run has written so far; 0 outside one.
int AfxCommandRunReports();

// Hands feed URLs to the running instance's OnFeedsHandedOver (URLs with a
// line break are left out). kNoInstance when none runs: the caller may then
// change the feed list itself; kBusy when one runs but its window could not
// take them, after three tries a second apart. Handing the same feeds over
// again adds nothing twice.
enum class FeedHandOff { kTaken, kNoInstance, kBusy };
FeedHandOff AfxHandFeedsToRunningInstance(const std::vector<CString>& urls);

// Hands the application's Qt resources (icon, bitmaps), given by
// AfxRegisterResources, to Qt once a Qt application exists. AfxWinMain calls
// it; tests that build windows call it too.
void AfxInitResources();
