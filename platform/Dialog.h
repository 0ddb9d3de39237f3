#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/Wnd.h"

class DialogWindow;
struct DialogTemplate;

// A dialog built from a numbered template (res/): every control with its ID,
// text, rectangle (dialog units converted by the font's metrics), style and
// initial state, in template order, which is the tab order. UI thread only,
// except for the control calls of CWnd.
//
// The window can be resized: the template's size is its smallest, and each
// control follows the growth by the shares its template gives it.
//
// Commands: the window's close button asks to close (Notify::Close, whose
// default processing, OnClose, gives the OK command); in an application
// window (WS_EX_APPWINDOW, the main window) so does Ctrl+Q, and Escape does
// nothing; in any other dialog Escape gives Cancel. Enter taps the focused
// push button, or else the template's default button; a dialog without one
// takes Enter as the OK command, an application window ignores it.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog, shows it and runs until
    // EndDialog. Returns the code given to EndDialog, or -1 when the window
    // cannot be built. Once a close request has ended a window during a
    // wait (UiCloseRequested), it shows nothing and returns IDCANCEL, also
    // when the request came during OnInitDialog.
    virtual int DoModal();
    // Builds and shows the window without a modal run (tests, and windows
    // that live beside others). DestroyWindow takes it down again.
    BOOL Create();
    void DestroyWindow();
    // Ends the modal run with `result`; the window goes away.
    void EndDialog(int result);

    // The base initialisation: sizes and places nothing beyond the template.
    // Returning TRUE puts the focus on the first control that takes it.
    virtual BOOL OnInitDialog();
    // DoDataExchange, then EndDialog(IDOK).
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();
    virtual void DoDataExchange() {}
    // Default processing of a close request: the OK command.
    void OnClose();

    CWnd* GetDlgItem(int id) const;
    CListBox* GetListBox(int id) const;
    CButton* GetButton(int id) const;
    CComboBox* GetComboBox(int id) const;

    void SetDlgItemText(int id, const CString& text);
    int GetDlgItemText(int id, CString& text) const;
    CString GetDlgItemText(int id) const;
    void CheckDlgButton(int id, int check);
    UINT IsDlgButtonChecked(int id) const;

    // A command the window gives by a key anywhere in it (`keys` in the
    // portable form, "Ctrl+Z") and by an entry of `controlId`'s context menu,
    // whose text is also its accessible name; both give Notify::Command with
    // `commandId`. A text field with the focus keeps its own meaning of the
    // key. Call once the window is built (OnInitDialog).
    void AddCommand(int commandId, int controlId, const CString& text, const char* keys);

    void SetIcon(HICON icon, BOOL bigIcon);
    // Centres the window on the screen's work area.
    void CenterWindow();

    UINT TemplateId() const { return m_templateId; }
    bool IsOpen() const { return m_window != nullptr; }

protected:
    // The window is about to go; its controls still work.
    virtual void OnDestroy() {}

private:
    // The window's own events reach the map through here.
    friend class DialogWindow;
    void HandleNotify(Notify event, int id);
    void HandleEnterKey();
    void HandleEscapeKey();

    bool Build();
    void Teardown();
    void FocusFirstTabStop();

    UINT m_templateId;
    CWnd* m_parent;
    DialogWindow* m_window = nullptr;
    std::map<int, std::unique_ptr<CWnd>> m_controls;
    std::vector<std::unique_ptr<CWnd>> m_statics;  // controls without an ID
    int m_result = IDCANCEL;
    bool m_ended = false;
    bool m_modal = false;
    bool m_appWindow = false;
};
