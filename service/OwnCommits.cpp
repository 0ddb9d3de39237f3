#include "service/OwnCommits.h"

#include <algorithm>

namespace service {

void OwnCommits::Begin() {
    std::lock_guard lock(mutex_);
    ++begun_;
}

void OwnCommits::End() {
    {
        std::lock_guard lock(mutex_);
        ++finished_;
    }
    ended_.notify_all();
}

void OwnCommits::Add(std::uint64_t transaction) {
    std::lock_guard lock(mutex_);
    transactions_.push_back(transaction);
    if (transactions_.size() > capacity_)
        transactions_.pop_front();
}

std::vector<std::uint64_t> OwnCommits::From(std::uint64_t since) {
    std::lock_guard lock(mutex_);
    std::erase_if(transactions_, [&](std::uint64_t t) { return t < since; });
    return {transactions_.begin(), transactions_.end()};
}

std::vector<std::uint64_t> OwnCommits::Settled(std::uint64_t since,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Only those begun by now can be in what the follower read; waiting for
    // no commit at all to be under way could wait forever under load.
    const std::uint64_t target = begun_;
    ended_.wait_for(lock, limit, [&] { return finished_ >= target; });
    std::erase_if(transactions_, [&](std::uint64_t t) { return t < since; });
    std::vector<std::uint64_t> out(transactions_.begin(), transactions_.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace service
