#include "directory/BiblioDlg.h"

#include <iterator>

#include "directory/DirectoryFile.h"
#include "directory/ServiceBase.h"
#include "directory/ServiceRequests.h"
#include "net/Fetch.h"
#include "res/resource.h"

namespace {

// The count box sorts its items, so index 0 is "All"; the count goes by
// index because the index is what the box reports.
constexpr unsigned long kCountByIndex[] = {10000, 10, 20, 50};
constexpr int kLast10 = 1;

}  // namespace

CBiblioDlg::CBiblioDlg(CWnd* pParent) : CDialog(IDD_BIBLIO_DIALOG, pParent) {}

const MessageMap* CBiblioDlg::GetMessageMap() const {
    static const MessageMap map(
        CDialog::GetMessageMap(),
        {
            {Notify::Clicked, IDC_BIBLIO_ADD, &CBiblioDlg::OnAdd},
            {Notify::SelChange, IDC_BIBLIO_TITLES, &CBiblioDlg::OnSelchangeTitleList},
            {Notify::Clicked, IDC_BIBLIO_CANCEL, &CBiblioDlg::OnCancelButton},
            {Notify::SelChange, IDC_BIBLIO_COUNT, &CBiblioDlg::OnSelchangeCount},
        });
    return &map;
}

BOOL CBiblioDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ShowPlaceholders();
    GetComboBox(IDC_BIBLIO_COUNT)->SetCurSel(kLast10);
    // Before the window shows: it opens on the listing, or on what the
    // failed fetch reported.
    FetchListing(kCountByIndex[kLast10]);
    return TRUE;
}

void CBiblioDlg::ShowPlaceholders() {
    CListBox* titles = GetListBox(IDC_BIBLIO_TITLES);
    titles->ResetContent();
    titles->InsertString(-1, "Wait for ...");
    titles->InsertString(-1, "... Downloading database");
    m_bListingShown = false;
}

void CBiblioDlg::FetchListing(unsigned long count) {
    FetchDirectory(*this, DirectoryRequestAddress(ServiceBase(), count),
                   DirectoryFilePath(m_strRoot));
    // A failed fetch leaves the file of an earlier one, which is shown instead.
    LoadDirectoryFile();
}

void CBiblioDlg::OnSelchangeCount() {
    int index = GetComboBox(IDC_BIBLIO_COUNT)->GetCurSel();
    if (index < 0 || index >= static_cast<int>(std::size(kCountByIndex)))
        return;
    ShowPlaceholders();
    FetchListing(kCountByIndex[index]);
}

void CBiblioDlg::OnSelchangeTitleList() {
    int selected = GetListBox(IDC_BIBLIO_TITLES)->GetCurSel();
    if (selected < 0)
        return;
    SetDlgItemText(IDC_BIBLIO_STATUS, GetListBox(IDC_BIBLIO_URLS)->GetText(selected));
}

void CBiblioDlg::OnAdd() {
    // Only a feed chosen from the listing: with no title selected the status
    // line shows a progress text, and a placeholder pairs with no feed.
    int selected = GetListBox(IDC_BIBLIO_TITLES)->GetCurSel();
    if (m_bListingShown && selected >= 0)
        m_strResult = GetListBox(IDC_BIBLIO_URLS)->GetText(selected);
    EndDialog(0);
}

void CBiblioDlg::OnCancelButton() {
    m_strResult = "CANCEL";
    EndDialog(0);
}
