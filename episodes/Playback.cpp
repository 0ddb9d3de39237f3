#include "app/QuillonDlg.h"

void CQuillonDlg::OnDblclkEpisodeList() {}
