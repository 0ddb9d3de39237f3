#pragma once

#include <optional>
#include <string>

#include "platform/CString.h"

// What the last fetch of a feed said about its cached copy, kept beside it:
// the URL asked for, where it came from after redirects, the validators it
// came with, and the copy's length. The copy is taken as whole only when
// the state was written for it.
struct FeedState {
    CString url;
    CString finalUrl;  // empty when no redirect was followed
    CString etag;
    CString lastModified;
    std::uint64_t length = 0;
};

// The state of the copy at `feedPath`, when it was written for `url` and
// the copy still has the length it had then.
std::optional<FeedState> LoadFeedState(const std::string& feedPath, const CString& url);
void SaveFeedState(const std::string& feedPath, const FeedState& state);
void DropFeedState(const std::string& feedPath);

// The URL the copy of `url` came from, which its relative links are read
// against: the end of the redirects its fetch followed, else `url`.
CString FeedBaseUrl(const std::string& feedPath, const CString& url);

// The feed's new home as its channel names it in <itunes:new-feed-url>:
// an http or https URL; empty when there is none.
CString NewFeedUrl(const std::string& feedPath);
