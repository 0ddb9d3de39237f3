#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/CheckStore.h"
#include "service/FeedCounts.h"
#include "service/Report.h"

struct sockaddr;

namespace service {

class Listing;

struct VerifierSettings {
    // Lets the fetcher reach loopback and private addresses.
    bool allowPrivate = false;
    std::string userAgent = "quillon-directory";
    // A URL checked within this is not fetched again for a new report.
    std::chrono::milliseconds fresh = std::chrono::hours(6);
    // Checks of feeds that were listed follow each other by this, plus a
    // random share of `spread` so that feeds checked together drift apart.
    std::chrono::milliseconds recheck = std::chrono::hours(24);
    std::chrono::milliseconds spread = std::chrono::hours(2);
    int failuresToLeave = 3;
    unsigned maxFetches = 16;
    std::chrono::milliseconds fetchTimeout{10000};
    std::size_t maxBody = 5 * 1024 * 1024;
    // How often due rechecks and other instances' checks are looked for.
    std::chrono::milliseconds look{500};
    // How long a claim keeps other instances off a URL.
    std::chrono::milliseconds claimFor{60000};
    // "HOST:PORT:ADDRESS" entries in place of the resolver, and what counts
    // as public in place of IsPublicAddress (tests).
    std::vector<std::string> resolve;
    std::function<bool(const sockaddr*)> publicAddress;
    // Milliseconds since the epoch; the system clock when empty.
    std::function<std::int64_t()> clock;
};

// Fetches reported feeds back and lists those that are podcasts, under
// their own titles: at once for a URL not checked within `fresh`, and
// again every `recheck` for feeds that were ever listed; `failuresToLeave`
// failed checks in a row take a feed off the listing, a good one brings it
// back. At most `maxFetches` fetches at once, one at a time per host.
//
// Reported() is called from the listing's observer (any thread, cheap);
// every other call from one thread.
class Verifier {
public:
    Verifier(CheckStore& store, Listing& listing, VerifierSettings settings);
    ~Verifier();
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Lists what was checked before and queues what never was. Throws
    // StoreError.
    void Load();
    void Start();
    // Ends the fetches under way and the threads.
    void Stop();

    void Reported(std::span<const FeedState> states);

    FeedCounts Counts();

private:
    struct Known {
        std::int64_t firstSeen = 0;
        std::int64_t checkedAt = 0;
        std::int64_t order = 0;
        int failures = 0;
        bool listed = false;
        bool queued = false;
    };
    struct Job {
        std::string url;
        ClaimFor why;
        std::int64_t notBefore = 0;
        std::string host;
        std::uint64_t queuedAs = 0;  // its place in the order of queueing
    };
    // A host's jobs that are due, in the order they became due.
    struct HostJobs {
        std::deque<Job> due;
        bool busy = false;  // one fetch at a time per host
    };

    std::int64_t Now() const;
    void QueueLocked(const std::string& url, ClaimFor why, std::int64_t notBefore);
    // Adds a due job to its host's.
    void DueLocked(Job job);
    // Moves the deferred jobs that are due by `now` to their hosts.
    void PromoteLocked(std::int64_t now);
    void Work();
    void Look();
    void Check(const Job& job);
    FeedCheck Outcome(const FeedCheck& before, std::int64_t now);
    void Apply(const FeedCheck& check);
    std::int64_t NextCheck(std::int64_t now);

    CheckStore& store_;
    Listing& listing_;
    const VerifierSettings settings_;
    std::mutex storeMutex_;  // one store call at a time

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> stopFetches_{false};
    // Picking a job takes the host whose first due job was queued first and
    // which no fetch holds: a flood of one host's URLs never makes a pick
    // walk past them all.
    std::unordered_map<std::string, HostJobs> hosts_;
    std::map<std::uint64_t, std::string> readyHosts_;  // by their first job's place
    std::multimap<std::int64_t, Job> deferred_;        // by notBefore
    std::uint64_t queued_ = 0;
    std::unordered_map<std::string, Known> known_;
    std::mt19937_64 random_{std::random_device{}()};
    std::vector<std::thread> threads_;
};

}  // namespace service
