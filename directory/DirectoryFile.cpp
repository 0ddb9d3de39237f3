/*
 * Turns the downloaded directory text into the dialog's two list boxes. The reading function fills
 * two parallel vectors from the stream and records a failure in the result, while the dialog
 * method opens and closes the file, fills the lists and reports trouble.
 */
#include "directory/DirectoryFile.h"

#include "directory/BiblioDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "res/resource.h"

namespace {

CString WithoutLastCharacter(const CString& text) {
    return text.IsEmpty() ? text : text.Left(text.GetLength() - 1);
}

}  // namespace

std::string DirectoryFilePath(const CString& root) {
    return Narrow(root + "podcast\\biblio.txt");
}

DirectoryListing ReadDirectoryListing(std::FILE* file) {
    DirectoryListing listing;
    CLineReader reader(file);
    bool hasLine = false;
    // False when there is no line to use: an empty file, or a failed read,
    // which would otherwise never reach the end of the file.
    auto next = [&]() -> bool {
        if (reader.Read()) {
            hasLine = true;
            return true;
        }
        if (reader.Failed()) {
            listing.readFailed = true;
            return false;
        }
        // With nothing new read, the reader's previous line is used again; before any line has
        // been read there is none, so the loop ends.
        return hasLine;
    };
    while (!reader.AtEnd()) {
        if (!next())
            break;
        CString title = reader.WideLine();
        // Compared before the last character is cut, so only a bare END matches, not one followed
        // by a line feed.
        if (title == "END")
            continue;
        if (!next())
            break;
        // Title and URL are stored together only after both reads succeed, so a failure between
        // them drops the title and the vectors stay equal in length.
        listing.titles.push_back(WithoutLastCharacter(title));
        listing.urls.push_back(WithoutLastCharacter(reader.WideLine()));
    }
    return listing;
}

void CBiblioDlg::LoadDirectoryFile() {
    std::FILE* file = OpenDeviceFile(DirectoryFilePath(m_strRoot), "r");
    if (file == nullptr) {
        AfxMessageBox("Content cant be downloaded");
        return;
    }
    DirectoryListing listing = ReadDirectoryListing(file);
    std::fclose(file);

    CListBox* titles = GetListBox(IDC_BIBLIO_TITLES);
    CListBox* urls = GetListBox(IDC_BIBLIO_URLS);
    titles->ResetContent();
    urls->ResetContent();
    for (size_t i = 0; i < listing.titles.size(); ++i) {
        titles->InsertString(-1, listing.titles[i]);
        urls->InsertString(-1, listing.urls[i]);
    }
    // Set only once the lists pair by index; OnAdd ignores the selection until then.
    m_bListingShown = true;
    // The entries read before the failure stay listed.
    if (listing.readFailed)
        AfxMessageBox("Content cant be downloaded");
}
