// A double tap plays the episode file with the desktop's default player.
#include <vector>

#include "app/QuillonDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "res/resource.h"

namespace {

// The file the download wrote for this feed and episode: "F_E.mp3" when it
// is there, else "F_E." with whatever three-character ending the enclosure
// gave it. Empty when there is none.
CString DownloadedEpisode(const CString& root, DWORD feed, DWORD episode) {
    CString stem;
    stem.Format("%lu_%lu.", static_cast<unsigned long>(feed), static_cast<unsigned long>(episode));
    CString folder = root + "podcast\\";
    if (DeviceFileExists(Narrow(folder + stem + "mp3")))
        return folder + stem + "mp3";
    std::vector<CRootEntry> entries;
    if (!ListDeviceFolder(Narrow(folder), entries))
        return {};
    CString found;
    bool foundPlays = false;
    for (const CRootEntry& entry : entries) {
        const CString& name = entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            name.GetLength() != stem.GetLength() + 3 || name.Left(stem.GetLength()) != stem)
            continue;
        // Several endings (the feed changed them): one that plays first, then
        // the first by name, so the choice is stable.
        bool plays = IsAudioOrVideoFile(folder + name);
        if (found.IsEmpty() || (plays && !foundPlays) || (plays == foundPlays && name < found)) {
            found = name;
            foundPlays = plays;
        }
    }
    return found.IsEmpty() ? CString() : folder + found;
}

}  // namespace

void CQuillonDlg::OnDblclkEpisodeList() {
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    int feed = feeds->GetCurSel();
    int episode = GetListBox(IDC_EPISODE_LIST)->GetCurSel();
    if (feed < 0)
        return;
    SetDlgItemText(IDC_FEED_URL, feeds->GetText(feed));

    CString file =
        DownloadedEpisode(m_strRoot, static_cast<DWORD>(feed), static_cast<DWORD>(episode));
    if (file.IsEmpty()) {
        SetStatusText("This episode has not been downloaded");
        return;
    }
    // The ending came from the feed: a feed-chosen .exe, .jar or .desktop
    // handed to the default application would run the feed's program.
    if (!IsAudioOrVideoFile(file)) {
        SetStatusText("This episode is not an audio or video file");
        return;
    }
    SHELLEXECUTEINFO info;
    info.lpFile = file;
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteEx(&info);
}
