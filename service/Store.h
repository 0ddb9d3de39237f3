#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "service/Report.h"

namespace service {

// A store that cannot do what was asked; nothing of the call was committed.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where reports are kept. The server calls a store from one thread at a time
// (its group committer), so a store owns one connection and needs no lock.
// The listing lives in the server's memory and follows the store through the
// feed states these calls return.
class Store {
public:
    virtual ~Store() = default;

    // Writes every report of `group` in one transaction and returns once that
    // transaction is durable, with the states it left the group's feeds in
    // (at least one per feed; of several, the largest order is the latest).
    // Throws StoreError, acknowledging none, on failure.
    virtual std::vector<FeedState> CommitGroup(std::span<const Report> group) = 0;

    // The `limit` most recently reported feeds, newest first: the listing's
    // state at start-up.
    virtual std::vector<FeedState> RecentFeeds(std::size_t limit) = 0;

    // For a database that other instances write too: the feeds they changed
    // since the previous call (the first call starts from now). A store that
    // only this process writes has none.
    virtual std::vector<FeedState> ChangedElsewhere() { return {}; }

    // How long the committer may stay idle before it asks ChangedElsewhere
    // again; zero when the store never has outside changes.
    virtual std::chrono::milliseconds FollowInterval() const {
        return std::chrono::milliseconds(0);
    }
};

}  // namespace service
