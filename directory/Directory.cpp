#include "app/QuillonDlg.h"
#include "directory/BiblioDlg.h"
#include "res/resource.h"

void CQuillonDlg::OnDirectory() {
    if (IsDlgButtonChecked(IDC_SHARE) == 0) {
        SetStatusText("Not allowed if you don t share");
        return;
    }
    SetStatusText("Please wait..");
    CBiblioDlg dlg;
    dlg.m_strRoot = m_strRoot;
    dlg.DoModal();
    // Empty is every ending but ADD on a chosen podcast: nothing to add.
    if (dlg.m_strResult.IsEmpty() || dlg.m_strResult == "CANCEL")
        return;
    SetDlgItemText(IDC_FEED_URL, dlg.m_strResult);
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    feeds->InsertString(-1, dlg.m_strResult);
    SaveFeedList();
    // Selected quietly: the episode list stays and nothing is fetched.
    feeds->SetCurSel(feeds->GetCount() - 1);
}
