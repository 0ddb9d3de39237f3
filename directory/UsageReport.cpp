#include "app/QuillonDlg.h"

void CQuillonDlg::SendUsageReport(CString /*feedUrl*/) {}
