#pragma once

#include <memory>

#include "platform/CString.h"
#include "platform/MessageMap.h"
#include "platform/Types.h"

class QWidget;
class ListBoxModel;

struct IconHandle;
using HICON = IconHandle*;

// A window or a control. Every call may come from any thread: off the UI
// thread it is carried out on the UI thread and waited for, and once the
// windows are closing (BeginShutdown) it does nothing and getters answer
// empty, zero or -1. SetWindowText from another thread does not wait: texts
// arrive in order, and a run of them that comes faster than the window can
// show lands as its last one.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    ~CWnd() override = default;

    void SetWindowText(const CString& text);
    CString GetWindowText() const;
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    // SW_HIDE or SW_SHOW; returns whether it was visible before.
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    void EnableWindow(BOOL enable);
    int GetDlgCtrlID() const { return m_id; }
    void SetFocus();

protected:
    QWidget* m_widget = nullptr;
    int m_id = 0;

private:
    // The dialog builds its controls; the layer, tests and tools reach the
    // widget through WidgetOf (platform/qt/Widget.h).
    friend class CDialog;
    friend QWidget* WidgetOf(const CWnd* wnd);
    friend QWidget* WidgetOf(const CWnd& wnd);
    void Attach(QWidget* widget, int id);

    std::shared_ptr<struct PendingText> m_pendingText;
};

class CButton : public CWnd {
public:
    int GetCheck() const;  // BST_CHECKED or BST_UNCHECKED
    void SetCheck(int check);
};

// A list box: unsorted, single selection. Appends are cheap: a run of them
// reaches the screen (and assistive technology) as one change.
class CListBox : public CWnd {
public:
    int GetCount() const;
    int GetCurSel() const;  // -1 when nothing is selected
    // Selects without telling the dialog (no SelChange); -1 clears. Returns
    // LB_ERR for an index out of range other than -1.
    int SetCurSel(int index);
    // Inserts before `index`; -1 appends. Returns the new entry's index.
    int InsertString(int index, const CString& text);
    int AddString(const CString& text) { return InsertString(-1, text); }
    // Returns the count left, or LB_ERR for an index out of range.
    int DeleteString(int index);
    void ResetContent();
    // Empty text for an index the list does not have.
    void GetText(int index, CString& text) const;
    CString GetText(int index) const;

private:
    friend class CDialog;
    void AttachModel(ListBoxModel* model) { m_model = model; }

    ListBoxModel* m_model = nullptr;
};

// A drop-down list. A sorted one keeps its items in order as they are added.
class CComboBox : public CWnd {
public:
    int AddString(const CString& text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);  // no SelChange
    void GetLBText(int index, CString& text) const;

    void SetSorted(bool sorted) { m_sorted = sorted; }

private:
    bool m_sorted = false;
};
