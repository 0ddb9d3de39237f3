#include "app/QuillonDlg.h"

void CQuillonDlg::OnAddFeed() {}

void CQuillonDlg::OnRemoveFeed() {}

void CQuillonDlg::OnSelchangeFeedList() {}
