// Subscribing to a feed handed over from outside: a browser's link or the
// command line.
#include "app/QuillonDlg.h"
#include "platform/FeedLink.h"
#include "res/resource.h"

void CQuillonDlg::Subscribe(CString url) {
    url = FeedUrlOfLink(url);
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    int at = -1;
    for (int i = 0; i < feeds->GetCount() && at < 0; ++i) {
        if (feeds->GetText(i) == url)
            at = i;
    }
    const bool held = at >= 0;
    if (!held) {
        at = feeds->InsertString(-1, url);
        SaveFeedList();
    }
    // As a tap on the entry would: its URL in the field, no episodes yet.
    feeds->SetCurSel(at);
    SetDlgItemText(IDC_FEED_URL, url);
    GetListBox(IDC_EPISODE_LIST)->ResetContent();
    SetStatusText((held ? "Already subscribed to " : "Subscribed to ") + url);
}
