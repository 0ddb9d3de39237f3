#pragma once

#include <string>

#include "app/QuillonDlg.h"
#include "platform/CString.h"

struct FetchResult;

// How a feed's refresh went, for the status line: `copyTime` is when the
// cache file was last written before the fetch (empty when there was none).
CQuillonDlg::FeedRefresh JudgeFeedRefresh(const FetchResult& result, const std::string& copyTime);

// The last words of a tap whose list is not the feed's current whole list,
// with the number of episodes it shows; empty when it is.
CString FeedRefreshNotice(const CQuillonDlg::FeedRefresh& refresh, int episodes);
