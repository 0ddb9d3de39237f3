#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/Report.h"

namespace service {

// A store that cannot do what was asked; nothing of the call was committed.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where reports are kept. The server calls a store from one thread at a time
// (its group committer), so a store owns one connection and needs no lock;
// only MakeDurable may come from other threads, and touches no connection.
// The listing lives in the server's memory and follows the store through the
// feed states these calls return.
class Store {
public:
    virtual ~Store() = default;

    // Writes every report of `group` in one transaction and returns once that
    // transaction is committed, with the states it left the group's feeds in
    // (at least one per feed; of several, the largest order is the latest).
    // It is durable once a MakeDurable that began after it has returned.
    // Throws StoreError, acknowledging none, on failure.
    virtual std::vector<FeedState> CommitGroup(std::span<const Report> group) = 0;

    // Brings every group committed so far to the disk. Called on the
    // committer's thread or on others, where it runs while CommitGroup
    // writes the next group, and there two calls may overlap: a store whose
    // commits waited for their sync would make each group wait for the one
    // before.
    // Throws StoreError when the disk refuses; the groups committed since the
    // last success are then not known to be durable. A store whose commits
    // are durable when they return leaves this as it is.
    virtual void MakeDurable() {}

    // The `limit` most recently reported feeds, newest first: the listing's
    // state at start-up.
    virtual std::vector<FeedState> RecentFeeds(std::size_t limit) = 0;

    // Called on the committer's thread when no report is waiting, so a store
    // can finish what it put off while busy. Returns how long the committer
    // may stay idle before calling again; zero means not before the next
    // group. Throws nothing.
    virtual std::chrono::milliseconds Idle() { return std::chrono::milliseconds(0); }

    // Why the store records nothing until the service is restarted; empty
    // while it records. Any thread.
    virtual std::string Problem() { return {}; }
};

}  // namespace service
