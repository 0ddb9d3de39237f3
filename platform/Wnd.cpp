/*
 * Carries calls on windows and controls to the Qt widgets behind them, whichever thread they come
 * from. Apart from SetWindowText, a call that touches a widget does so inside OnUi, which runs the
 * body at once on the UI thread and otherwise waits for that thread to run it. SetWindowText
 * leaves a worker's text in a shared PendingText and returns; the UI thread picks it up later and
 * may hold a status line's text back for a frame. The checks for a missing widget, a missing model
 * or a bad index sit inside the OnUi bodies, so they see the state at the moment the call is
 * carried out.
 */
#include "platform/Wnd.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/UiThread.h"
#include "platform/qt/ListBoxModel.h"
#include "platform/qt/QtText.h"

namespace {

// Carries `task` out on the UI thread; `fallback` is the answer once the
// windows are closing.
template <class F, class R = std::invoke_result_t<F>>
R OnUi(F&& task, R fallback) {
    // Running in place also lets one wrapped method call another from inside its body, as
    // DeleteString does with GetCurSel.
    if (IsUiThread())
        return task();
    // RunOnUiThread leaves the task unrun once the windows are closing, so the fallback stays in
    // place as the answer. Capturing locals by reference works because the call waits for the
    // task.
    R result = fallback;
    RunOnUiThread([&] { result = task(); });
    return result;
}

// For tasks without a result: if the windows are closing, the task is dropped and the caller is
// not told.
template <class F>
void OnUi(F&& task) {
    if (IsUiThread()) {
        task();
        return;
    }
    RunOnUiThread(task);
}

// Holds the model's quiet count up for the length of a scope, so that early returns lower it
// again. A count, unlike a flag, lets scopes nest. The model must outlive the scope, so callers
// check it for null first.
struct QuietScope {
    explicit QuietScope(ListBoxModel* m) : model(m) { ++model->quiet; }
    ~QuietScope() { --model->quiet; }
    ListBoxModel* model;
};

// Null when the widget is null or is not a list view.
QListView* ViewOf(QWidget* widget) {
    return qobject_cast<QListView*>(widget);
}

}  // namespace

// Texts on their way to a window. A worker's newest text waits for the UI
// thread under the mutex; on the UI thread, a status line shows at most one
// text per frame, the newest, since laying out each of a download's block
// counts costs more than the download itself.
struct PendingText {
    std::mutex mutex;
    // Set while a queued call still has a text to fetch; SetWindowText reads this to decide
    // whether to post another call.
    std::optional<CString> text;

    // UI thread only.
    std::optional<CString> deferred;
    // Not valid until the first text is shown, which is why that one does not wait.
    QElapsedTimer lastShown;
    // Keeps a burst of texts from starting more than one timer at a time.
    bool timerArmed = false;
};

// SetWindowText uses the pending text without a null check once the widget is set, so the two are
// set together. Queued calls and timers share ownership of it and can still use it after this
// object is gone.
void CWnd::Attach(QWidget* widget, int id) {
    m_widget = widget;
    m_id = id;
    m_pendingText = std::make_shared<PendingText>();
}

namespace {

// A widget that is neither a line edit, a button nor a label gets the text as its window title.
void ApplyText(QWidget* widget, const CString& text) {
    QString value = ToQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
        // setText leaves the cursor at the end, which would scroll a long text so that its
        // beginning is out of sight.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else {
        widget->setWindowTitle(value);
    }
}

constexpr qint64 kFrameMs = 16;

// A text the user cannot edit (a disabled line edit: a status line) may wait
// for the next frame; everything else is shown at once.
bool MayWait(QWidget* widget) {
    auto* edit = qobject_cast<QLineEdit*>(widget);
    return edit != nullptr && !edit->isEnabled();
}

// UI thread only. For a status line with texts at 0, 5 and 10 ms, the first shows at once, the
// second is deferred and starts a timer due at about 21 ms, and the third replaces the second; the
// timer then shows the third and the second is never laid out.
void ShowText(QWidget* widget, const std::shared_ptr<PendingText>& pending, const CString& text) {
    if (!MayWait(widget) || !pending->lastShown.isValid() ||
        pending->lastShown.elapsed() >= kFrameMs) {
        // A timer may still be on its way with an older text; emptying the slot makes it find
        // nothing, so it cannot overwrite this one.
        pending->deferred.reset();
        ApplyText(widget, text);
        pending->lastShown.start();
        return;
    }
    pending->deferred = text;
    if (pending->timerArmed)
        return;
    pending->timerArmed = true;
    // The widget is the timer's context object, so Qt drops the call if the widget is destroyed
    // first and the captured pointer is not used after that.
    QTimer::singleShot(kFrameMs, widget, [widget, pending] {
        pending->timerArmed = false;
        if (!pending->deferred)
            return;
        ApplyText(widget, *pending->deferred);
        pending->deferred.reset();
        pending->lastShown.start();
    });
}

}  // namespace

void CWnd::SetWindowText(const CString& text) {
    if (m_widget == nullptr)
        return;
    if (IsUiThread()) {
        {
            // A text a worker sent earlier must not arrive after this one.
            std::lock_guard lock(m_pendingText->mutex);
            m_pendingText->text.reset();
        }
        ShowText(m_widget, m_pendingText, text);
        return;
    }
    if (ShuttingDown())
        return;
    // The copy is declared before the lock, so the mutex is still there when the lock lets go of
    // it.
    std::shared_ptr<PendingText> pending = m_pendingText;
    std::lock_guard lock(pending->mutex);
    // If a worker sends "10%", "11%" and "12%" before the UI thread gets to run, the first posts a
    // call, the others just replace the text, and the call shows "12%".
    bool posted = pending->text.has_value();
    pending->text = text;
    if (posted)
        return;  // the call on its way takes the newer text
    // Queued on the widget: if it goes first, the call goes with it.
    QMetaObject::invokeMethod(
        m_widget,
        [widget = m_widget, pending] {
            // The text is copied out under the mutex and shown after its release, so a worker
            // sending the next one does not wait for the widget's layout.
            CString newest;
            {
                std::lock_guard guard(pending->mutex);
                if (!pending->text)
                    return;  // the window's own thread wrote since
                newest = *pending->text;
                pending->text.reset();
            }
            ShowText(widget, pending, newest);
        },
        Qt::QueuedConnection);
}

CString CWnd::GetWindowText() const {
    return OnUi(
        [&]() -> CString {
            if (m_widget == nullptr)
                return {};
            // A deferred text is newer than what the widget shows, so a caller reads back what was
            // set last on the UI thread. A worker's text that is still queued is not looked at.
            if (m_pendingText && m_pendingText->deferred)
                return *m_pendingText->deferred;
            if (auto* edit = qobject_cast<QLineEdit*>(m_widget))
                return FromQString(edit->text());
            if (auto* button = qobject_cast<QAbstractButton*>(m_widget))
                return FromQString(button->text());
            if (auto* label = qobject_cast<QLabel*>(m_widget))
                return FromQString(label->text());
            if (auto* combo = qobject_cast<QComboBox*>(m_widget))
                return FromQString(combo->currentText());
            return FromQString(m_widget->windowTitle());
        },
        CString());
}

BOOL CWnd::ShowWindow(int command) {
    return OnUi(
        [&]() -> BOOL {
            if (m_widget == nullptr)
                return FALSE;
            // isHidden reads the widget's own state, so a control can count as visible while its
            // parent is hidden; isVisible would answer no there.
            BOOL was = !m_widget->isHidden();
            m_widget->setVisible(command != SW_HIDE);
            return was;
        },
        FALSE);
}

BOOL CWnd::IsWindowVisible() const {
    return OnUi([&]() -> BOOL { return m_widget != nullptr && !m_widget->isHidden(); }, FALSE);
}

// Qt also answers no for a control whose parent is disabled.
BOOL CWnd::IsWindowEnabled() const {
    return OnUi([&]() -> BOOL { return m_widget != nullptr && m_widget->isEnabled(); }, FALSE);
}

// Disabling a line edit also makes it a status line for MayWait, so its texts may from then on
// arrive a frame late.
void CWnd::EnableWindow(BOOL enable) {
    OnUi([&] {
        if (m_widget != nullptr)
            m_widget->setEnabled(enable != FALSE);
    });
}

void CWnd::SetFocus() {
    OnUi([&] {
        if (m_widget != nullptr)
            m_widget->setFocus(Qt::OtherFocusReason);
    });
}

int CButton::GetCheck() const {
    return OnUi(
        [&]() -> int {
            auto* button = qobject_cast<QAbstractButton*>(m_widget);
            return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
        },
        BST_UNCHECKED);
}

// A value other than BST_CHECKED unchecks the button. Signals are not blocked here, so a change of
// state still emits toggled.
void CButton::SetCheck(int check) {
    OnUi([&] {
        if (auto* button = qobject_cast<QAbstractButton*>(m_widget))
            button->setChecked(check == BST_CHECKED);
    });
}

int CListBox::GetCount() const {
    return OnUi([&]() -> int { return m_model ? m_model->Count() : 0; }, 0);
}

int CListBox::GetCurSel() const {
    return OnUi(
        [&]() -> int {
            QListView* view = ViewOf(m_widget);
            if (view == nullptr || m_model == nullptr)
                return LB_ERR;
            // Asks for the selection and not the current index, because clearSelection leaves Qt's
            // current index where it was.
            QModelIndexList rows = view->selectionModel()->selectedRows();
            return rows.isEmpty() ? LB_ERR : rows.first().row();
        },
        LB_ERR);
}

int CListBox::SetCurSel(int index) {
    return OnUi(
        [&]() -> int {
            QListView* view = ViewOf(m_widget);
            if (view == nullptr || m_model == nullptr)
                return LB_ERR;
            QuietScope quiet(m_model);
            // Appends reach the view in batches, so waiting ones are flushed before the selection
            // is touched.
            m_model->Flush();
            // Clearing answers LB_ERR too, so the result does not tell it from an index out of
            // range.
            if (index == -1) {
                view->selectionModel()->clearSelection();
                return LB_ERR;
            }
            if (index < 0 || index >= m_model->Count())
                return LB_ERR;
            QModelIndex at = m_model->index(index);
            view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
            view->scrollTo(at);
            return index;
        },
        LB_ERR);
}

int CListBox::InsertString(int index, const CString& text) {
    return OnUi(
        [&]() -> int {
            if (m_model == nullptr)
                return LB_ERR;
            QuietScope quiet(m_model);
            // Taken before the append, the old count is the new entry's index: with three entries,
            // the fourth lands at 3. An index equal to the count is also accepted below.
            int count = m_model->Count();
            if (index == -1) {
                m_model->Append(text);
                return count;
            }
            if (index < 0 || index > count)
                return LB_ERR;
            m_model->Insert(index, text);
            return index;
        },
        LB_ERR);
}

int CListBox::DeleteString(int index) {
    return OnUi(
        [&]() -> int {
            if (m_model == nullptr || index < 0 || index >= m_model->Count())
                return LB_ERR;
            QuietScope quiet(m_model);
            QListView* view = ViewOf(m_widget);
            // Must be asked before the removal, after which the index may stand for the entry that
            // followed. It is true only when the view exists, so the view needs no second check
            // below.
            bool wasSelected = view && GetCurSel() == index;
            m_model->Remove(index);
            // A Win32 list box keeps no selection once its entry is gone.
            if (wasSelected)
                view->selectionModel()->clearSelection();
            return m_model->Count();
        },
        LB_ERR);
}

void CListBox::ResetContent() {
    OnUi([&] {
        if (m_model == nullptr)
            return;
        QuietScope quiet(m_model);
        m_model->Clear();
    });
}

CString CListBox::GetText(int index) const {
    return OnUi(
        [&]() -> CString {
            if (m_model == nullptr || index < 0 || index >= m_model->Count())
                return {};
            return m_model->At(index);
        },
        CString());
}

void CListBox::GetText(int index, CString& text) const {
    text = GetText(index);
}

int CComboBox::AddString(const CString& text) {
    return OnUi(
        [&]() -> int {
            auto* combo = qobject_cast<QComboBox*>(m_widget);
            if (combo == nullptr)
                return CB_ERR;
            QString value = ToQString(text);
            int at = combo->count();
            // Finds the place after the entries that sort before or equal to the new one, ignoring
            // case: adding "News" to "Art", "news", "Sport" gives 2. The scan relies on the items
            // being in order already; SetSorted does not rearrange those added earlier.
            if (m_sorted) {
                at = 0;
                while (at < combo->count() &&
                       QString::compare(combo->itemText(at), value, Qt::CaseInsensitive) <= 0)
                    ++at;
            }
            // The first item put into an empty combo box becomes the current one, which would
            // otherwise be signalled as a change of selection.
            QSignalBlocker block(combo);
            combo->insertItem(at, value);
            return at;
        },
        CB_ERR);
}

int CComboBox::GetCount() const {
    return OnUi(
        [&]() -> int {
            auto* combo = qobject_cast<QComboBox*>(m_widget);
            return combo ? combo->count() : 0;
        },
        0);
}

int CComboBox::GetCurSel() const {
    return OnUi(
        [&]() -> int {
            auto* combo = qobject_cast<QComboBox*>(m_widget);
            return combo ? combo->currentIndex() : CB_ERR;
        },
        CB_ERR);
}

int CComboBox::SetCurSel(int index) {
    return OnUi(
        [&]() -> int {
            auto* combo = qobject_cast<QComboBox*>(m_widget);
            // An index of -1 passes this check and leaves the combo box with no current item.
            if (combo == nullptr || index < -1 || index >= combo->count())
                return CB_ERR;
            QSignalBlocker block(combo);
            combo->setCurrentIndex(index);
            return index;
        },
        CB_ERR);
}

// The caller's string is written on the calling thread after the wait, and is emptied when the
// index is bad or the windows are closing.
void CComboBox::GetLBText(int index, CString& text) const {
    text = OnUi(
        [&]() -> CString {
            auto* combo = qobject_cast<QComboBox*>(m_widget);
            if (combo == nullptr || index < 0 || index >= combo->count())
                return {};
            return FromQString(combo->itemText(index));
        },
        CString());
}
