#pragma once

#include "platform/CString.h"
#include "platform/Dialog.h"

// The podcast directory: fetches a listing from the directory service, shows
// its titles and the feed URL of the one selected, and ends with the URL to
// add. Run modally; the caller sets m_strRoot first and reads m_strResult
// after.
class CBiblioDlg : public CDialog {
public:
    explicit CBiblioDlg(CWnd* pParent = nullptr);

    const MessageMap* GetMessageMap() const override;
    BOOL OnInitDialog() override;

    void OnAdd();
    void OnSelchangeTitleList();
    void OnCancelButton();
    void OnSelchangeCount();
    // Reads the directory file into the title and URL lists (DirectoryFile.cpp).
    void LoadDirectoryFile();

    // The feed URL chosen with ADD; "CANCEL" after Cancel; empty after any
    // other ending, and after ADD with no podcast selected.
    CString m_strResult;
    CString m_strRoot;

private:
    void ShowPlaceholders();
    void FetchListing(unsigned long count);

    // The title list holds a listing, not the placeholders, so its lines
    // pair with the URL list's.
    bool m_bListingShown = false;
};
