#include "app/QuillonApp.h"

#include "app/QuillonDlg.h"

// Constructed in this order, destroyed in the reverse one.
CQuillonApp theApp;
CString g_strEpisodeUrl;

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
    SHInitExtraControls();
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // No message loop follows: the program ends here.
    return FALSE;
}
