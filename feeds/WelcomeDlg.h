#pragma once

#include "platform/Dialog.h"

// Shown once, on the first run, before the feed list file is created.
class CWelcomeDlg : public CDialog {
public:
    explicit CWelcomeDlg(CWnd* pParent = nullptr);
    void OnOK() override;
};
