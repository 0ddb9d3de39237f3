#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace service {

// The transactions this instance's store committed, whose feeds its
// committer puts in the listing itself: the follower need not read them
// back. Shared by the two threads.
//
// A commit is visible to other sessions before the store learns its
// transaction, so the store marks it under way first (Begin, then Add and
// End); the follower, having read, waits for the commits under way then
// (Settled) before it tells its own rows from others'.
class OwnCommits {
public:
    explicit OwnCommits(std::size_t capacity = 100000) : capacity_(capacity) {}

    // A commit is under way; End follows it, whether it committed or not.
    void Begin();
    void End();

    // A committed transaction.
    void Add(std::uint64_t transaction);

    // The recorded transactions from `since` on. Older ones are forgotten:
    // the follower never asks for them again.
    std::vector<std::uint64_t> From(std::uint64_t since);

    // As From, once every commit begun before the call has ended (at most
    // `limit`), sorted.
    std::vector<std::uint64_t> Settled(std::uint64_t since,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    // Beyond this the oldest are forgotten, and read back like anyone's.
    std::size_t capacity_;
    std::deque<std::uint64_t> transactions_;
    std::uint64_t begun_ = 0;
    std::uint64_t finished_ = 0;
};

}  // namespace service
