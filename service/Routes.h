#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/FeedCounts.h"

namespace service {

class GroupCommitter;
class Listing;
class ListingSnapshot;
class RateLimiter;

// What to answer: a status, a short text or a listing, and a few headers.
struct Reply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string text;
    // When set, the body is the first `count` entries of the listing and "END".
    std::shared_ptr<const ListingSnapshot> listing;
    std::size_t count = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A one-line text answer.
Reply TextReply(unsigned status, std::string line);

// The path and query of a request target: an absolute-form target
// ("http://host/path?query", as sent to proxies) loses its scheme and
// authority; any other target is returned as it is.
std::string_view OriginForm(std::string_view target);

// The service's endpoints, free of any HTTP library: the server hands them a
// method and a target and writes back the reply.
class Routes {
public:
    using Respond = std::function<void(Reply)>;

    static constexpr std::size_t kMaxValueBytes = 2000;
    static constexpr std::size_t kMaxCount = 10000;

    // Reports of private feeds (see PrivateFeedProblem) are refused unless
    // `allowPrivateFeeds`.
    Routes(Listing& listing, GroupCommitter& committer, RateLimiter& limiter,
           bool allowPrivateFeeds = false);

    // What /stats answers; without it, only the listing's size is known.
    void SetCounts(std::function<FeedCounts()> counts);

    // Calls `respond` once: at once, or for a report once its group is
    // durable, then from the committer's thread. `client` is the peer's
    // address, used only for the rate limit.
    void Handle(std::string_view method, std::string_view target, const std::string& client,
                Respond respond);

    // The answer to a request whatever else it holds, for a target that
    // names no endpoint (404) or a method the endpoint does not take (405,
    // with Allow); none when the request is for its endpoint to judge.
    static std::optional<Reply> Refusal(std::string_view method, std::string_view target);

private:
    Reply ListingReply(std::string_view query);
    void RecordReport(std::string_view query, const std::string& client, Respond respond);
    Reply StatsReply();

    Listing& listing_;
    GroupCommitter& committer_;
    RateLimiter& limiter_;
    bool allowPrivateFeeds_;
    std::function<FeedCounts()> counts_;
};

}  // namespace service
