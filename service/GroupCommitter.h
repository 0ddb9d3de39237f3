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
// sync. Two groups are in flight at once: while one is put in the listing
// and answered, on a thread of its own, the next is being written. Each
// report's `done` is called, on that second thread and in commit order, once
// its group is durable and in the listing (true) or has failed (false).
class GroupCommitter {
public:
    using Done = std::function<void(bool committed)>;

    GroupCommitter(Store& store, Listing& listing, std::size_t maxGroup = 8192);
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    void Submit(Report report, Done done);

    // Commits and answers everything submitted so far, then ends the threads.
    // Reports submitted afterwards are answered false at once.
    void Stop();

    // Reports waiting for a group that has not begun.
    std::size_t Queued();

private:
    // Parallel vectors, so a group is handed to the store as it is; the three
    // groups' vectors pass between the threads by swapping and keep their
    // capacity, so a steady load allocates nothing for them.
    struct Group {
        std::vector<Report> reports;
        std::vector<Done> dones;
        std::vector<FeedState> states;
        bool committed = false;

        void Clear();
    };

    void Commit();
    void Finish();
    void TakeQueued(Group& group);

    Store& store_;
    Listing& listing_;
    std::size_t maxGroup_;

    std::mutex mutex_;
    std::condition_variable wake_;
    Group queue_;
    bool stopping_ = false;

    // The committed group waiting for the finisher, if `handedOver_`.
    std::mutex handoffMutex_;
    std::condition_variable handoff_;
    Group committed_;
    bool handedOver_ = false;
    bool committerDone_ = false;

    std::thread finisher_;
    std::thread committer_;
};

}  // namespace service
