#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Dialog.h"

struct FetchOptions;
struct FetchResult;

// The main window. Its handlers are defined in the folder of their
// subsystem: feeds/, net/, episodes/, directory/.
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
    // A subscribe link or web URL from outside (`quillon URL`): appended
    // unless the list holds it, then selected, and said in the status line.
    void Subscribe(CString url);

    // Network fetch (net/)
    FetchResult FetchCapped(CString url, const std::string& path);
    // The same with more to ask of the request (validators, ...); the cap
    // is the Max Size field's whatever `options` says.
    FetchResult FetchCapped(CString url, const std::string& path, FetchOptions options);

    // Episodes (episodes/)
    void OnPodcast();
    void ScanFeedFile(const std::string& feedPath, std::string& episodePath, CString feedUrl);
    // Fetches the feed into its copy, asking only for a change when the copy
    // is whole, and follows a feed that moved for good: the list line of
    // `url` at `feed` then names the new URL, which is returned.
    CString RefreshFeed(CString url, const std::string& feedPath, int feed);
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
    // The feed the command line asked for, subscribed once the list is loaded.
    CString m_strSubscribeOnStart;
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
