#pragma once

#include "platform/CString.h"
#include "platform/WinApp.h"

class CQuillonApp : public CWinApp {
public:
    CQuillonApp() = default;
    ~CQuillonApp() override = default;

    BOOL InitInstance() override;
};

extern CQuillonApp theApp;

// The enclosure URL the last feed scan chose; the download worker copies it.
extern CString g_strEpisodeUrl;
