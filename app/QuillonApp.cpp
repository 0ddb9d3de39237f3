#include "app/QuillonApp.h"

#include "app/QuillonDlg.h"
#include "res/Resources.h"

// Constructed in this order, destroyed in the reverse one.
CQuillonApp theApp;
CString g_strEpisodeUrl;

// Before any window, in every program that has the application object.
CQuillonApp::CQuillonApp() {
    AfxRegisterResources(QuillonResources());
}

BOOL CQuillonApp::InitInstance() {
    const CommandLine& line = GetCommandLineInfo();
    if (!line.importOpml.empty()) {
        m_nExitCode = ImportOpml(line.importOpml);
        return FALSE;
    }
    if (!line.exportOpml.empty()) {
        m_nExitCode = ExportOpml(line.exportOpml);
        return FALSE;
    }
    CQuillonDlg dlg;
    dlg.m_strSubscribeOnStart = CString::FromUtf8(line.feedUrl);
    SHInitExtraControls();
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // No message loop follows: the program ends here.
    return FALSE;
}

bool CQuillonApp::OnFeedsHandedOver(const std::vector<CString>& urls) {
    // Only a window that shows has loaded its list (the first run's welcome
    // comes before it); adding earlier would be saved over.
    auto* dlg = static_cast<CQuillonDlg*>(m_pMainWnd);
    if (dlg == nullptr || !dlg->IsOpen() || !dlg->IsWindowVisible())
        return false;
    dlg->AddFeeds(urls);
    return true;
}

bool CQuillonApp::OnSubscribeHandedOver(const CString& url) {
    auto* dlg = static_cast<CQuillonDlg*>(m_pMainWnd);
    if (dlg == nullptr || !dlg->IsOpen() || !dlg->IsWindowVisible())
        return false;
    dlg->Subscribe(url);
    return true;
}
