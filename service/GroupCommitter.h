#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "service/Report.h"

namespace service {

class Listing;
class Store;

// Commits reports in groups: all the reports that arrived while the previous
// group was being written go into the next one, in one transaction with one
// sync. Each report's `done` is called, on the committer's thread, once its
// group is durable and in the listing (true) or has failed (false).
class GroupCommitter {
public:
    using Done = std::function<void(bool committed)>;

    GroupCommitter(Store& store, Listing& listing, std::size_t maxGroup = 8192);
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    void Submit(Report report, Done done);

    // Commits and answers everything submitted so far, then ends the thread.
    // Reports submitted afterwards are answered false at once.
    void Stop();

    // Reports waiting for a group that has not begun.
    std::size_t Queued();

private:
    struct Pending {
        Report report;
        Done done;
    };

    void Run();

    Store& store_;
    Listing& listing_;
    std::size_t maxGroup_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace service
