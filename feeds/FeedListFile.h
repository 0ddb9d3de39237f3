#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/CString.h"

// What one read of podcast.txt gave: the maximum-size line (none when the
// file is empty), the entries in file order, and whether the stream failed
// part way, in which case nothing read may be trusted.
struct FeedListContent {
    std::optional<CString> maxSize;
    std::vector<CString> entries;
    bool failed = false;
};

FeedListContent ReadFeedList(std::FILE* file);

// Writes the maximum size and the entries, each line ended by a line feed,
// every text narrowed to Windows-1252. False when a write fails.
bool WriteFeedList(std::FILE* file, const CString& maxSize, const std::vector<CString>& entries);
