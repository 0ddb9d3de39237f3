/*
 * Builds the main window and routes its controls' notifications to handlers defined with their
 * subsystems. Construction settles the storage root and asks for its podcast folder, so m_strRoot
 * is set before the dialog opens. Opening then fills in defaults, loads the feed list and lastly
 * subscribes to a feed named at start.
 */
#include "app/QuillonDlg.h"

#include <vector>

#include "platform/DeviceFiles.h"
#include "platform/Text.h"
#include "platform/WinApp.h"
#include "res/resource.h"

CQuillonDlg::CQuillonDlg(CWnd* pParent) : CDialog(IDD_QUILLON_DIALOG, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    FindStorageRoot();
}

CQuillonDlg::~CQuillonDlg() {
    // Inside a destructor this call binds to this class's OnDestroy, never to a derived override.
    OnDestroy();
}

const MessageMap* CQuillonDlg::GetMessageMap() const {
    // A double tap on the feed list and typing in the Max Size field do
    // nothing, so they have no entry.
    static const MessageMap map(
        CDialog::GetMessageMap(),
        {
            {Notify::Clicked, IDC_PODCAST, &CQuillonDlg::OnPodcast},
            {Notify::Clicked, IDC_ADD_FEED, &CQuillonDlg::OnAddFeed},
            {Notify::Clicked, IDC_REMOVE_FEED, &CQuillonDlg::OnRemoveFeed},
            {Notify::SelChange, IDC_FEED_LIST, &CQuillonDlg::OnSelchangeFeedList},
            {Notify::Clicked, IDC_STOP, &CQuillonDlg::OnStop},
            {Notify::Close, 0, &CQuillonDlg::OnClose},
            {Notify::DblClk, IDC_EPISODE_LIST, &CQuillonDlg::OnDblclkEpisodeList},
            {Notify::Clicked, IDC_DIRECTORY, &CQuillonDlg::OnDirectory},
            {Notify::Command, ID_UNDO_REMOVE, &CQuillonDlg::OnUndoRemove},
        });
    // The map is static, so the pointer outlives the call.
    return &map;
}

BOOL CQuillonDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    CenterWindow();
    SetDlgItemText(IDC_MAX_SIZE, "300");
    CheckDlgButton(IDC_SHARE, BST_CHECKED);
    // "-" asks for no confirmation, so it can be taken back.
    AddCommand(ID_UNDO_REMOVE, IDC_FEED_LIST, "Undo remove", "Ctrl+Z");
    LoadFeedList();
    // Must follow the load: Subscribe appends the URL only when the list lacks it.
    if (!m_strSubscribeOnStart.IsEmpty())
        Subscribe(m_strSubscribeOnStart);
    return TRUE;
}

void CQuillonDlg::SetStatusText(CString text) {
    SetDlgItemText(IDC_STATUS, text);
}

void CQuillonDlg::FindStorageRoot() {
    // Stays the bare root when enumeration fails or no entry carries both marks.
    m_strRoot = "\\";
    std::vector<CRootEntry> entries;
    if (EnumerateDeviceRoot(entries)) {
        // A storage card's folder carries both marks; the last one found wins.
        for (const CRootEntry& entry : entries) {
            if ((entry.attributes & FILE_ATTRIBUTE_TEMPORARY) &&
                (entry.attributes & FILE_ATTRIBUTE_DIRECTORY))
                m_strRoot = CString("\\") + entry.name + "\\";
        }
    }
    // The root ends in a backslash, so an entry named Card gives \Card\podcast.
    CreateDeviceDirectory(Narrow(m_strRoot + "podcast"));
}

void CQuillonDlg::OnClose() {
    CDialog::OnClose();
}
