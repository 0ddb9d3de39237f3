#pragma once

#include <QDialog>

class CDialog;

// The Qt window behind a CDialog: turns its close button, Escape and Enter
// into the dialog's commands.
class DialogWindow : public QDialog {
public:
    DialogWindow(CDialog* owner, QWidget* parent);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CDialog* m_owner;
};
