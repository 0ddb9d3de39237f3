#include "service/OwnCommits.h"

#include <algorithm>

namespace service {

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

}  // namespace service
