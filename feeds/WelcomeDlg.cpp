/*
 * Welcome dialog built from its resource; OK uses the base class's handling.
 */
#include "feeds/WelcomeDlg.h"

#include "res/resource.h"

CWelcomeDlg::CWelcomeDlg(CWnd* pParent) : CDialog(IDD_WELCOME_DIALOG, pParent) {}

void CWelcomeDlg::OnOK() {
    CDialog::OnOK();
}
