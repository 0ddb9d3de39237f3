#include "app/QuillonDlg.h"

void CQuillonDlg::OnPodcast() {}

void CQuillonDlg::ScanFeedFile(const std::string& /*feedPath*/, std::string& /*episodePath*/,
                               CString /*feedUrl*/) {}
