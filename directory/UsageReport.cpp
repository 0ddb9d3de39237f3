// The usage report: which feed an episode download came from, and its title.
#include <atomic>

#include "app/QuillonDlg.h"
#include "directory/ReportPrivacy.h"
#include "directory/ServiceBase.h"
#include "directory/ServiceRequests.h"
#include "net/Fetch.h"
#include "platform/Text.h"

namespace {

std::atomic<bool> g_allowPrivateFeeds{false};

}  // namespace

// Declared for tests alone (tests/support/PrivateFeedReports.h).
void AllowPrivateFeedReportsForTesting(bool allow) {
    g_allowPrivateFeeds = allow;
}

void CQuillonDlg::SendUsageReport(CString feedUrl) {
    // The directory publishes what it is told: a feed of the user's own
    // network, or one whose URL carries a secret, is nobody else's business.
    if (!g_allowPrivateFeeds && !IsPublicFeedUrl(feedUrl))
        return;
    // Credentials in a feed URL are the user's, not the directory's.
    CString address = UsageReportAddress(ServiceBase(), feedUrl, m_strTitle);
    FetchCapped(address, Narrow(m_strRoot + "podcast\\reg.txt"));
}
