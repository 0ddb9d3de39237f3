#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/Report.h"

namespace service {

// What the service knows of one reported URL's checks. Times are
// milliseconds since the epoch.
struct FeedCheck {
    std::string url;
    std::int64_t firstSeen = 0;
    std::int64_t checkedAt = 0;  // 0: never checked
    bool listed = false;
    bool everListed = false;     // rechecked in the background from then on
    std::string listedUrl;       // where it is listed: the URL or where it moved
    std::string title;           // the feed's own, listable
    int failures = 0;            // failed checks in a row
    std::int64_t nextCheck = 0;  // the next background check; 0: none
    std::string etag;
    std::string lastModified;
    std::int64_t order = 0;  // of the feed's latest report, where read with it
};

// Which checks a claim is for.
enum class ClaimFor {
    kReport,      // a new report: unless checked within the fresh window
    kBackground,  // a background recheck that is due
};

struct Claim {
    bool claimed = false;
    std::optional<FeedCheck> check;  // the row as it stands, when there is one
};

// Where checks are kept, beside the reports. Used by the verifier's threads
// one call at a time. Every call throws StoreError on failure.
class CheckStore {
public:
    virtual ~CheckStore() = default;

    // Every check, with the order of the feed's latest report.
    virtual std::vector<FeedCheck> Checks() = 0;

    // Reported feeds never checked, newest first, with the order of their
    // latest report (no title).
    virtual std::vector<FeedState> Unchecked(std::size_t limit) = 0;

    // Takes the right to check `url` until `until`, unless another holds it
    // or, for kReport, it was checked after `freshAfter` and for
    // kBackground its recheck is not due by `now`.
    virtual Claim TakeClaim(const std::string& url, ClaimFor why, std::int64_t now,
                            std::int64_t freshAfter, std::int64_t until) = 0;

    // Records a check's outcome and gives up the claim.
    virtual void Save(const FeedCheck& check) = 0;

    // URLs whose background check is due by `now` and unclaimed, most
    // overdue first.
    virtual std::vector<std::string> Due(std::int64_t now, std::size_t limit) = 0;

    // Checks saved by anyone since the previous call (for stores that
    // several instances share); the first call gives those since opening.
    virtual std::vector<FeedCheck> Changed() { return {}; }
};

}  // namespace service
