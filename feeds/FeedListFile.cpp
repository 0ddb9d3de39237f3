// podcast.txt: the maximum download size in KB on the first line, then one
// feed URL per line, each line ended by a line feed.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/QuillonDlg.h"
#include "feeds/DefaultFeeds.h"
#include "feeds/WelcomeDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "res/resource.h"

namespace {

std::string FeedListPath(const CString& root) {
    return Narrow(root + "podcast\\podcast.txt");
}

// A line read without its last character, and without a carriage return
// before a closing line feed, so a list edited on another system loads clean.
CString EntryText(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
        line.remove_suffix(1);
    if (!line.empty())
        line.remove_suffix(1);
    return WidenAnsi(line);
}

bool WriteLine(std::FILE* file, const CString& text) {
    std::string bytes = Narrow(text);
    bytes += '\n';
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

void WriteDefaultFeedList(const std::string& path) {
    CReplaceFile file;
    if (!file.Open(path))
        return;
    for (const char* line : {default_feeds::kMaxSize, default_feeds::kRadio,
                             default_feeds::kCharity, default_feeds::kNewspaper}) {
        if (!WriteLine(file.Stream(), line))
            return;
    }
    file.Commit();
}

}  // namespace

void CQuillonDlg::LoadFeedList() {
    std::string path = FeedListPath(m_strRoot);
    std::FILE* file = OpenDeviceFile(path, "r");
    if (file == nullptr) {
        // Only a missing file is a first run; a list that exists but cannot
        // be read must not be replaced by the defaults.
        if (DeviceFileExists(path)) {
            AfxMessageBox("The feed list cannot be read");
            return;
        }
        CWelcomeDlg welcome;
        welcome.DoModal();
        WriteDefaultFeedList(path);
        file = OpenDeviceFile(path, "r");
        if (file == nullptr)
            return;
    }

    CLineReader reader(file);
    if (reader.Read())
        SetDlgItemText(IDC_MAX_SIZE, EntryText(reader.Line()));
    CListBox* list = GetListBox(IDC_FEED_LIST);
    while (!reader.AtEnd() && reader.Read()) {
        // A last line without its line feed ends at the end of the file: not loaded.
        if (reader.AtEnd())
            break;
        list->InsertString(-1, EntryText(reader.Line()));
    }
    bool failed = reader.Failed();
    std::fclose(file);
    if (failed) {
        list->ResetContent();
        AfxMessageBox("The feed list cannot be read");
    }
}

void CQuillonDlg::SaveFeedList() {
    // The list is written beside the old one and renamed over it, so a crash
    // or a full disk leaves the old list whole.
    CReplaceFile file;
    if (!file.Open(FeedListPath(m_strRoot)))
        return;
    if (!WriteLine(file.Stream(), GetDlgItemText(IDC_MAX_SIZE)))
        return;
    CListBox* list = GetListBox(IDC_FEED_LIST);
    for (int i = 0; i < list->GetCount(); ++i) {
        if (!WriteLine(file.Stream(), list->GetText(i)))
            return;
    }
    file.Commit();
}
