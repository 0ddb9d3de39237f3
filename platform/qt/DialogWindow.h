#pragma once

#include <QDialog>
#include <QRect>
#include <vector>

#include "platform/DialogTemplate.h"

class CDialog;

// The Qt window behind a CDialog: turns its close button, Escape and Enter
// into the dialog's commands, and lays its controls out again as it grows.
class DialogWindow : public QDialog {
public:
    DialogWindow(CDialog* owner, QWidget* parent);

    void reject() override;
    // Controls in template order, for drawing overlaps as the template means.
    void Stack(QWidget* control);
    void UpdateOverlaps();
    // `rect` is where the control sits while the window has its smallest
    // size; `layout` says how it follows the window beyond that.
    void Place(QWidget* control, const QRect& rect, const ControlLayout& layout);
    void Relayout();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placement {
        QWidget* control;
        QRect rect;
        ControlLayout layout;
    };

    CDialog* m_owner;
    std::vector<QWidget*> m_stack;
    std::vector<Placement> m_placements;
};
