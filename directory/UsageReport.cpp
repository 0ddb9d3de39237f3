// The usage report: which feed an episode download came from, and its title.
#include "app/QuillonDlg.h"
#include "directory/ServiceBase.h"
#include "directory/ServiceRequests.h"
#include "platform/Text.h"

void CQuillonDlg::SendUsageReport(CString feedUrl) {
    // Credentials in a feed URL are the user's, not the directory's.
    CString address = UsageReportAddress(ServiceBase(), feedUrl, m_strTitle);
    FetchCapped(address, Narrow(m_strRoot + "podcast\\reg.txt"));
}
