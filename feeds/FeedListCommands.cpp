// "+", "-" and choosing a feed. Every change of the list is saved at once.
#include "app/QuillonDlg.h"
#include "platform/FeedLink.h"
#include "res/resource.h"

void CQuillonDlg::OnAddFeed() {
    // A subscribe link pasted from a browser is kept as the URL it stands
    // for, which is what the field then fetches too.
    CString typed = GetDlgItemText(IDC_FEED_URL);
    CString url = FeedUrlOfLink(typed);
    if (url != typed)
        SetDlgItemText(IDC_FEED_URL, url);
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    // Before the selected feed; at the end when none is selected (-1).
    feeds->InsertString(feeds->GetCurSel(), url);
    SaveFeedList();
}

void CQuillonDlg::OnRemoveFeed() {
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    int selected = feeds->GetCurSel();
    if (selected >= 0) {
        CString url = feeds->GetText(selected);
        feeds->DeleteString(selected);
        m_removedFeed = RemovedFeed{url, selected};
        SetStatusText("Removed " + url + ". Ctrl+Z puts it back");
    }
    SaveFeedList();
}

void CQuillonDlg::OnUndoRemove() {
    if (!m_removedFeed)
        return;
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    // Its old place, so that it finds its cached files again; the end when
    // the list has shrunk since.
    int index = m_removedFeed->index < feeds->GetCount() ? m_removedFeed->index : -1;
    feeds->InsertString(index, m_removedFeed->url);
    SetStatusText("Put back " + m_removedFeed->url);
    m_removedFeed.reset();
    SaveFeedList();
}

void CQuillonDlg::OnSelchangeFeedList() {
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    int selected = feeds->GetCurSel();
    if (selected >= 0)
        SetDlgItemText(IDC_FEED_URL, feeds->GetText(selected));
    GetListBox(IDC_EPISODE_LIST)->ResetContent();
    if (IsDlgButtonChecked(IDC_OFFLINE) != 0)
        OnPodcast();
}
