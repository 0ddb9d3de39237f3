/*
 * Turns the outcome of a feed's fetch into flags, and those flags into a sentence for the status
 * line once the number of listed episodes is known.
 */
#include "episodes/FeedNotice.h"

#include "net/Fetch.h"

CQuillonDlg::FeedRefresh JudgeFeedRefresh(const FetchResult& result, const std::string& copyTime) {
    CQuillonDlg::FeedRefresh refresh;
    switch (result.end) {
        case FetchEnd::Failed:
        case FetchEnd::NoFile:
        case FetchEnd::WriteFailed:
        case FetchEnd::BrokeOff:
            // The fetch kept the earlier copy; without one, what broke off.
            if (!copyTime.empty()) {
                refresh.stale = true;
                refresh.copyTime = copyTime;
            } else {
                // With no earlier copy, only a fetch that broke off is marked; the other failures
                // set nothing, so their notice stays empty.
                refresh.cut = result.end == FetchEnd::BrokeOff;
            }
            break;
        case FetchEnd::Capped:
            refresh.capped = true;
            break;
        default:
            break;
    }
    return refresh;
}

CString FeedRefreshNotice(const CQuillonDlg::FeedRefresh& refresh, int episodes) {
    CString text;
    const char* noun = episodes == 1 ? "episode" : "episodes";
    // JudgeFeedRefresh sets at most one of the three flags, so the order of these tests does not
    // change the text for its results.
    if (refresh.stale) {
        text.Format("The feed could not be updated; showing the copy from %s",
                    refresh.copyTime.c_str());
    } else if (refresh.capped) {
        text.Format("The feed reached Max Size; the list may be incomplete: %d %s shown", episodes,
                    noun);
    } else if (refresh.cut) {
        text.Format("The feed broke off; the list may be incomplete: %d %s shown", episodes, noun);
    }
    return text;
}
