#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Dialog.h"

// The main window. Its handlers are defined in the folder of their
// subsystem: feeds/, net/, episodes/, directory/.
struct FetchResult;

class CQuillonDlg : public CDialog {
public:
    explicit CQuillonDlg(CWnd* pParent = nullptr);
    ~CQuillonDlg() override;

    const MessageMap* GetMessageMap() const override;
    BOOL OnInitDialog() override;
    // Nothing is exchanged, so the base's OK processing always succeeds.
    void DoDataExchange() override {}

    void SetStatusText(CString text);

    // Storage root (app/)
    void FindStorageRoot();

    // Feed list file and commands (feeds/)
    void LoadFeedList();
    void SaveFeedList();
    void OnAddFeed();
    void OnRemoveFeed();
    void OnSelchangeFeedList();
    // Puts the feed "-" removed last back at its place.
    void OnUndoRemove();
    // Appends the feeds the list does not hold yet, each once, in order, and
    // saves the list when it changed. Returns how many were added.
    int AddFeeds(const std::vector<CString>& urls);

    // Network fetch (net/)
    FetchResult FetchCapped(CString url, const std::string& path);

    // Episodes (episodes/)
    void OnPodcast();
    void ScanFeedFile(const std::string& feedPath, std::string& episodePath, CString feedUrl);
    // What the status line says last on a tap whose refresh brought no new
    // copy, or one cut at Max Size; empty when all went well. Set by
    // OnPodcast before the scan, worded by the scan once it has counted.
    struct FeedRefresh {
        bool stale = false;  // the copy from `copyTime` is listed instead
        std::string copyTime;
        bool capped = false;  // the body reached Max Size
        bool cut = false;     // it broke off, and there was no copy before
    };
    FeedRefresh m_feedRefresh;
    CString m_strTapNotice;
    void OnStop();
    // The first title the scan would take from the feed's cached copy;
    // empty when there is none.
    CString CachedFeedTitle(int feedIndex) const;
    void OnDblclkEpisodeList();

    // Podcast directory service (directory/)
    void OnDirectory();
    void SendUsageReport(CString feedUrl);

    // A close request: the platform's default processing.
    void OnClose();

    CString m_strTitle;
    CString m_strRoot;
    HICON m_hIcon = nullptr;
    // Set when podcast.txt exists but could not be read whole: saves then
    // leave it alone.
    bool m_bFeedListUnreadable = false;
    // The feed "-" removed last, until it is put back (one level).
    struct RemovedFeed {
        CString url;
        int index = -1;
    };
    std::optional<RemovedFeed> m_removedFeed;

protected:
    void OnDestroy() override;
};
