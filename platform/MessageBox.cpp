#include "platform/MessageBox.h"

#include <QMessageBox>
#include <QTimer>

#include "platform/UiThread.h"
#include "platform/WinApp.h"
#include "platform/detail/ModalRun.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Widget.h"

int AfxMessageBox(const CString& text, UINT /*type*/) {
    // Every box of the program is the same: exclamation icon, one OK button.
    auto show = [&] {
        QWidget* parent = nullptr;
        if (AfxGetApp() && AfxGetApp()->m_pMainWnd) {
            QWidget* main = WidgetOf(AfxGetApp()->m_pMainWnd);
            if (main && main->isVisible())
                parent = main;
        }
        CString title = AfxGetAppName();
        QMessageBox box(QMessageBox::Warning, ToQString(title), ToQString(text), QMessageBox::Ok,
                        parent);
        box.setAccessibleName(ToQString(title));
        PushModalEnder([&box](int) { box.done(QMessageBox::Ok); });
        QTimer::singleShot(0, &box, [&] {
            NotifyModalRun(ModalRun{
                .kind = ModalKind::MessageBox, .title = title, .text = text, .exclamation = true});
        });
        box.exec();
        PopModalEnder();
    };
    if (IsUiThread()) {
        // The window was closed during a wait: the program is ending, and
        // a box now would hold it.
        if (UiCloseRequested())
            return IDOK;
        show();
    } else {
        RunOnUiThread(show);
    }
    return IDOK;
}
