#include "app/QuillonDlg.h"

// The podcast directory is not built yet: the button is there and does nothing.
void CQuillonDlg::OnDirectory() {}
