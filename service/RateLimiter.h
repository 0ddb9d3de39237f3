#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

// Reports allowed per client address: a bucket of `burst` that refills at
// `perSecond`. Kept in memory only and bounded: when the table is full,
// buckets that have refilled are forgotten first.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // perSecond == 0 lets everything through.
    RateLimiter(double perSecond, double burst, std::size_t maxAddresses = 100000);

    // Takes one report from `address`'s bucket; false when it is empty.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

    // How many addresses are remembered (for tests).
    std::size_t Size();

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    void Forget(Clock::time_point now);

    double perSecond_;
    double burst_;
    std::size_t maxAddresses_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// The key a client is limited under: its IPv4 address, or the /64 network
// of an IPv6 one, which is what one subscriber usually holds.
std::string RateKey(const std::string& address);

}  // namespace service
