/*
 * Keeps one token bucket per key in a map behind a mutex and decides whether one more report may
 * pass. Allow refills a bucket from the time since its last call, so no timer runs, and a new key
 * that finds the map full makes Forget trim it first. RateKey touches no state; callers apply it
 * to an address to get the key.
 */
#include "service/RateLimiter.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace service {

// Below 1 a bucket could never again hold the whole token that Allow takes.
RateLimiter::RateLimiter(double perSecond, double burst, std::size_t maxAddresses)
    : perSecond_(perSecond), burst_(std::max(burst, 1.0)), maxAddresses_(maxAddresses) {}

bool RateLimiter::Allow(const std::string& address, Clock::time_point now) {
    if (perSecond_ <= 0)
        return true;
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(address);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxAddresses_)
            Forget(now);
        buckets_.emplace(address, Bucket{burst_ - 1, now});
        return true;
    }
    Bucket& bucket = found->second;
    std::chrono::duration<double> elapsed = now - bucket.last;
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed.count() * perSecond_);
    // Moved on a refusal too, since the refill up to now is already in tokens.
    bucket.last = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

// Runs with mutex_ held by Allow.
void RateLimiter::Forget(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) {
        std::chrono::duration<double> elapsed = now - entry.second.last;
        // A refilled bucket acts like a new one, so dropping it changes no answer: with burst 5
        // and 2 per second, one left at 1 goes after 2 seconds.
        return entry.second.tokens + elapsed.count() * perSecond_ >= burst_;
    });
    // Every client still busy: start over rather than grow without end.
    if (buckets_.size() >= maxAddresses_)
        buckets_.clear();
}

std::size_t RateLimiter::Size() {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

std::string RateKey(const std::string& address) {
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6())
        return address;
    auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace service
