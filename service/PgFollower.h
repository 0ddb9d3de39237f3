#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace service {

class Listing;
class OwnCommits;
class PgConnection;

// Keeps this instance's listing current with what other instances commit
// to the same database. Each commit sends a notification (LISTEN/NOTIFY),
// which wakes the follower at once; it also looks every `poll` in case one
// was lost. Either way it reads every feed written by a transaction that
// was still unfinished at its previous look, so no commit is missed,
// whatever order instances commit in. Its own thread and connection;
// while the database is away it keeps trying, and the listing stays as it
// was.
class PgFollower {
public:
    // Connects and notes where the database stands: changes committed after
    // this returns reach the listing once Start is called. Throws StoreError.
    // Notifications carrying `instance` are this process's own and wake
    // nothing; the transactions in `own` are not read back.
    PgFollower(std::string conninfo, std::string instance, Listing& listing,
               OwnCommits* own = nullptr,
               std::chrono::milliseconds poll = std::chrono::milliseconds(500));
    ~PgFollower();
    PgFollower(const PgFollower&) = delete;
    PgFollower& operator=(const PgFollower&) = delete;

    void Start();
    void Stop();

private:
    void Connect();
    void Run();
    void Follow();

    std::string conninfo_;
    std::string instance_;
    Listing& listing_;
    OwnCommits* own_;
    std::chrono::milliseconds poll_;
    std::unique_ptr<PgConnection> connection_;
    std::uint64_t since_ = 0;  // transactions from this one on may be unseen
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace service
