// The main road: refresh the selected feed, list its episodes, start the
// chosen one's download and report it.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/QuillonApp.h"
#include "app/QuillonDlg.h"
#include "episodes/EnclosureUrl.h"
#include "episodes/EpisodeDownload.h"
#include "episodes/FeedNotice.h"
#include "episodes/FeedState.h"
#include "episodes/FeedTags.h"
#include "net/Fetch.h"
#include "platform/DeviceFiles.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "res/resource.h"

namespace {

// The URL's last three characters become the episode file's ending. A feed
// is outside input: nothing in them may change which folder the file is in.
char EndingByte(char16_t c) {
    auto byte = static_cast<unsigned char>(c & 0xFF);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\')
        return '_';
    return static_cast<char>(byte);
}

// Whether a line read may hold a tag, asked of its bytes: widening costs
// more than the rest of a line's scan, and most lines of a feed hold neither
// tag. Both tags are ASCII, and in both feed encodings an ASCII byte is
// that character and no part of another, so a line whose bytes lack a tag
// lacks it once widened too.
bool Holds(std::string_view bytes, std::string_view tag) {
    return bytes.find(tag) != std::string_view::npos;
}

}  // namespace

void CQuillonDlg::OnPodcast() {
    SaveFeedList();
    SetStatusText("Please Wait..");
    CString feedUrl = GetDlgItemText(IDC_FEED_URL);
    int feed = GetListBox(IDC_FEED_LIST)->GetCurSel();
    int episode = GetListBox(IDC_EPISODE_LIST)->GetCurSel();
    if (episode == -1)
        episode = 0;

    CString name;
    name.Format("podcast\\%d_%d.txt", feed, episode);
    std::string episodePath = Narrow(m_strRoot + name);
    name.Format("podcast\\%d.txt", feed);
    std::string feedPath = Narrow(m_strRoot + name);

    m_feedRefresh = {};
    if (IsDlgButtonChecked(IDC_OFFLINE) == 0)
        feedUrl = RefreshFeed(feedUrl, feedPath, feed);
    ScanFeedFile(feedPath, episodePath, feedUrl);
}

void CQuillonDlg::ScanFeedFile(const std::string& feedPath, std::string& episodePath,
                               CString feedUrl) {
    std::FILE* file = OpenDeviceFile(feedPath, "r");
    if (file == nullptr) {
        AfxMessageBox("Content not yet downloaded");
        return;
    }
    CListBox* episodes = GetListBox(IDC_EPISODE_LIST);
    if (episodes->GetCurSel() == 0)
        episodes->ResetContent();

    CString latestTitle;
    bool titleSeen = false;
    int k = 0;
    CString chosen;
    // The selection changes only when the scan selects the first entry, so it
    // is read once rather than once per enclosure.
    int selection = episodes->GetCurSel();
    const CString base = FeedBaseUrl(feedPath, feedUrl);
    CFeedDecoder decoder(PeekFeedEncoding(file));
    CLineReader reader(file);
    // A read that takes nothing at the end leaves the last line in the
    // buffer; scanning it again would list its enclosure twice.
    while (!reader.AtEnd() && reader.Read()) {
        bool title = Holds(reader.Line(), "<title>");
        bool enclosure = Holds(reader.Line(), "<enclosure");
        if (!title && !enclosure) {
            decoder.Pass(reader.Line());
            continue;
        }
        CString line = decoder.Widen(reader.Line());
        if (title && FindTitle(line, latestTitle) && !titleSeen) {
            m_strTitle = latestTitle;
            titleSeen = true;
        }
        CString url;
        if (enclosure && FindEnclosure(line, url)) {
            episodes->InsertString(-1, latestTitle);
            if (selection == LB_ERR)
                selection = episodes->SetCurSel(0);
            if (selection == k)
                chosen = EnclosureUrl(url, base);
            ++k;
        }
    }
    std::fclose(file);
    // A list that is not the feed's whole current one must say so, as the
    // last words of the tap: after the report here, after the download in
    // the worker.
    m_strTapNotice = FeedRefreshNotice(m_feedRefresh, episodes->GetCount());

    // Fewer than four characters (no enclosure chosen): the path keeps ".txt".
    if (chosen.GetLength() >= 4 && episodePath.size() >= 3) {
        for (int i = 0; i < 3; ++i)
            episodePath[episodePath.size() - 3 + i] =
                EndingByte(chosen[chosen.GetLength() - 3 + i]);
    }
    // A download already running has its own copies of both (see
    // StartEpisodeDownload), so rewriting them here leaves it alone.
    g_strEpisodeUrl = chosen;
    std::memset(g_szEpisodePath, 0, sizeof g_szEpisodePath);
    std::strncpy(g_szEpisodePath, episodePath.c_str(), sizeof g_szEpisodePath - 1);

    if (IsDlgButtonChecked(IDC_OFFLINE) != 0)
        return;
    StartEpisodeDownload(this);
    SendUsageReport(feedUrl);
    if (!m_strTapNotice.IsEmpty())
        SetStatusText(m_strTapNotice);
}
