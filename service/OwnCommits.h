#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace service {

// The transactions this instance's store committed, whose feeds its
// committer puts in the listing itself: the follower need not read them
// back. Shared by the two threads.
class OwnCommits {
public:
    explicit OwnCommits(std::size_t capacity = 100000) : capacity_(capacity) {}

    // A committed transaction.
    void Add(std::uint64_t transaction);

    // The recorded transactions from `since` on. Older ones are forgotten:
    // the follower never asks for them again.
    std::vector<std::uint64_t> From(std::uint64_t since);

private:
    std::mutex mutex_;
    // Beyond this the oldest are forgotten, and read back like anyone's.
    std::size_t capacity_;
    std::deque<std::uint64_t> transactions_;
};

}  // namespace service
