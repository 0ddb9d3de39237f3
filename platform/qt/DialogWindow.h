#pragma once

#include <QDialog>
#include <vector>

class CDialog;

// The Qt window behind a CDialog: turns its close button, Escape and Enter
// into the dialog's commands.
class DialogWindow : public QDialog {
public:
    DialogWindow(CDialog* owner, QWidget* parent);

    void reject() override;
    // Controls in template order, for drawing overlaps as the template means.
    void Stack(QWidget* control);
    void UpdateOverlaps();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDialog* m_owner;
    std::vector<QWidget*> m_stack;
};
