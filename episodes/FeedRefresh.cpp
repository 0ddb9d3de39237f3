// Refreshing a feed: ask only for a change, and follow a feed that moved.
#include "app/QuillonDlg.h"
#include "episodes/FeedNotice.h"
#include "episodes/FeedState.h"
#include "net/Fetch.h"
#include "platform/DeviceFiles.h"
#include "res/resource.h"

namespace {

bool Carries(const FetchResult& result) {
    return result.end == FetchEnd::Complete || result.end == FetchEnd::NotModified;
}

// Where the feed lives now when its server or its publisher said so for
// good: only permanent redirects on the way, or the channel's own word.
CString NewHome(const CString& url, const std::string& feedPath, const FetchResult& result) {
    if (!Carries(result))
        return CString();
    CString named = NewFeedUrl(feedPath);
    if (!named.IsEmpty() && named != url)
        return named;
    const HTTP_REDIRECTS& redirects = result.redirects;
    if (redirects.count > 0 && redirects.permanent && !redirects.finalUrl.IsEmpty() &&
        redirects.finalUrl != url)
        return redirects.finalUrl;
    return CString();
}

}  // namespace

CString CQuillonDlg::RefreshFeed(CString url, const std::string& feedPath, int feed) {
    FetchOptions options;
    const std::optional<FeedState> state = LoadFeedState(feedPath, url);
    if (state) {
        if (!state->etag.IsEmpty())
            options.headers += "If-None-Match: " + state->etag.ToUtf8() + "\r\n";
        if (!state->lastModified.IsEmpty())
            options.headers += "If-Modified-Since: " + state->lastModified.ToUtf8() + "\r\n";
        options.notModified = !options.headers.empty();
    }
    // Before the fetch: a copy it replaces, or keeps, is from then.
    const std::string copyTime = DeviceFileTimeText(feedPath);
    const FetchResult result = FetchCapped(url, feedPath, options);
    m_feedRefresh = JudgeFeedRefresh(result, copyTime);

    FeedState next;
    next.url = url;
    next.etag = result.etag;
    next.lastModified = result.lastModified;
    if (result.redirects.count > 0)
        next.finalUrl = result.redirects.finalUrl;
    if (result.end == FetchEnd::NotModified) {
        SetStatusText("Feed unchanged");
        // A 304 may leave out validators that still hold.
        if (next.etag.IsEmpty())
            next.etag = state->etag;
        if (next.lastModified.IsEmpty())
            next.lastModified = state->lastModified;
        next.length = state->length;
        SaveFeedState(feedPath, next);
    } else if (result.end == FetchEnd::Complete) {
        next.length = result.total;
        SaveFeedState(feedPath, next);
    } else if (result.wrote) {
        // A cut or broken copy: the next refresh fetches it whole.
        DropFeedState(feedPath);
    }

    const CString moved = NewHome(url, feedPath, result);
    if (moved.IsEmpty())
        return url;
    CListBox* feeds = GetListBox(IDC_FEED_LIST);
    if (feed >= 0 && feed < feeds->GetCount() && feeds->GetText(feed) == url) {
        feeds->DeleteString(feed);
        feeds->InsertString(feed, moved);
        feeds->SetCurSel(feed);
        SaveFeedList();
    }
    SetDlgItemText(IDC_FEED_URL, moved);
    // The copy stays under its number; its validators come from wherever
    // it was fetched, so they go with it only when that is the new home.
    if (Carries(result)) {
        if (moved == next.finalUrl) {
            next.url = moved;
            next.finalUrl.Empty();
            SaveFeedState(feedPath, next);
        } else {
            DropFeedState(feedPath);
        }
    }
    SetStatusText("Feed moved to " + moved);
    return moved;
}
