#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/WinApp.h"

class CQuillonApp : public CWinApp {
public:
    CQuillonApp();
    ~CQuillonApp() override = default;

    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }
    bool OnFeedsHandedOver(const std::vector<CString>& urls) override;
    bool OnSubscribeHandedOver(const CString& url) override;

private:
    // The command-line OPML import and export (feeds/): each loads the feed
    // list the way the window does and returns the process's exit status.
    // The import adds the file's feeds the list lacks at its end and saves,
    // or hands them to the window when one runs; a file that cannot be read
    // as OPML is reported in one line and changes nothing.
    int ImportOpml(const std::string& path);
    int ExportOpml(const std::string& path);

    int m_nExitCode = 0;
};

extern CQuillonApp theApp;

// The enclosure URL the last feed scan chose; the download worker copies it.
extern CString g_strEpisodeUrl;
