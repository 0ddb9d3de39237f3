#pragma once

#include <cstdint>
#include <string>

namespace service {

// One usage report as stored: text in UTF-8, already listable, and the time
// it arrived (seconds since the epoch). The client's address is not kept.
struct Report {
    std::string url;
    std::string title;
    std::int64_t time = 0;
};

// A feed as the listing shows it: the latest non-empty title reported for
// it, and the position of its latest report among all reports of the store
// (larger is newer), which orders the listing.
struct FeedState {
    std::string url;
    std::string title;
    std::int64_t order = 0;

    bool operator==(const FeedState&) const = default;
};

}  // namespace service
