// podcast.txt: the maximum download size in KB on the first line, then one
// feed URL per line, each line ended by a line feed.
#include "feeds/FeedListFile.h"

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

// A line read without its last character and without the carriage returns
// before it, so a list edited on another system loads clean. No entry then
// ends in one, which a save could not keep: what loads, saves back whole.
CString EntryText(std::string_view line) {
    if (!line.empty())
        line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r')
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

FeedListContent ReadFeedList(std::FILE* file) {
    FeedListContent content;
    CLineReader reader(file);
    if (reader.Read())
        content.maxSize = EntryText(reader.Line());
    while (!reader.AtEnd() && reader.Read()) {
        // A last line without its line feed ends at the end of the file: not loaded.
        if (reader.AtEnd())
            break;
        content.entries.push_back(EntryText(reader.Line()));
    }
    content.failed = reader.Failed();
    return content;
}

bool WriteFeedList(std::FILE* file, const CString& maxSize, const std::vector<CString>& entries) {
    if (!WriteLine(file, maxSize))
        return false;
    for (const CString& entry : entries) {
        if (!WriteLine(file, entry))
            return false;
    }
    return true;
}

void CQuillonDlg::LoadFeedList() {
    m_bFeedListUnreadable = false;
    std::string path = FeedListPath(m_strRoot);
    std::FILE* file = OpenDeviceFile(path, "r");
    if (file == nullptr) {
        // Only a missing file is a first run; a list that exists but cannot
        // be read must not be replaced by the defaults, nor by a later save.
        if (DeviceEntryExists(path)) {
            m_bFeedListUnreadable = true;
            AfxMessageBox("The feed list cannot be read");
            return;
        }
        CWelcomeDlg welcome;
        welcome.DoModal();
        WriteDefaultFeedList(path);
        file = OpenDeviceFile(path, "r");
        if (file == nullptr) {
            m_bFeedListUnreadable = DeviceEntryExists(path);
            return;
        }
    }

    FeedListContent content = ReadFeedList(file);
    std::fclose(file);
    if (content.failed) {
        m_bFeedListUnreadable = true;
        AfxMessageBox("The feed list cannot be read");
        return;
    }
    if (content.maxSize)
        SetDlgItemText(IDC_MAX_SIZE, *content.maxSize);
    CListBox* list = GetListBox(IDC_FEED_LIST);
    for (const CString& entry : content.entries)
        list->InsertString(-1, entry);
}

void CQuillonDlg::SaveFeedList() {
    // The window holds only what could be read, so writing it would lose
    // the rest of the user's feeds.
    if (m_bFeedListUnreadable) {
        SetStatusText("The feed list was not saved: it could not be read at start");
        return;
    }
    std::vector<CString> entries;
    CListBox* list = GetListBox(IDC_FEED_LIST);
    for (int i = 0; i < list->GetCount(); ++i)
        entries.push_back(list->GetText(i));
    // The list is written beside the old one and renamed over it, so a crash
    // or a full disk leaves the old list whole.
    CReplaceFile file;
    if (!file.Open(FeedListPath(m_strRoot)))
        return;
    if (WriteFeedList(file.Stream(), GetDlgItemText(IDC_MAX_SIZE), entries))
        file.Commit();
}
