#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/Report.h"

namespace service {

class Listing;
class Store;

// Commits reports in groups: all the reports that arrived while the previous
// group was being written go into the next one, in one transaction. Its sync
// goes to one of kSyncers threads and the next group is written meanwhile;
// a group need not wait for a sync that began before it was committed, as
// the next sync covers everything written before it began. (Syncing on the
// committer when nothing waits spared a hand-over but kept the reports that
// came during the sync waiting for it: slower under load.) Each report's
// `done` is called, on one of these threads, once its group is durable and
// in the listing (true) or has failed (false).
class GroupCommitter {
public:
    using Done = std::function<void(bool committed)>;

    static constexpr int kSyncers = 2;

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

    // The store's Problem(): why no report is recorded any more, if so.
    std::string Problem();

private:
    // Groups handed from one thread to the next: their answers and the feed
    // states they leave, in commit order.
    struct Batch {
        std::vector<Done> dones;
        std::vector<FeedState> states;
        bool durable = true;
    };
    class Handoff {
    public:
        // Appends `batch` (leaving it empty) and wakes the taker.
        void Give(Batch& batch);
        // Waits for something given and swaps it into `batch` (which must be
        // empty); false once Close was called and nothing is left.
        bool Take(Batch& batch);
        void Close();

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        Batch given_;
        bool closed_ = false;
    };

    void Commit();
    void Sync();
    // Makes `batch` durable, puts it in the listing and answers it.
    void Finish(Batch& batch);
    void TakeQueued();

    Store& store_;
    Listing& listing_;
    std::size_t maxGroup_;

    // Parallel vectors, so a group goes to the store as it is. Every vector
    // here passes between the threads by swapping and keeps its capacity, so
    // a steady load allocates nothing for them.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Report> queuedReports_, groupReports_;
    std::vector<Done> queuedDones_, groupDones_;
    bool stopping_ = false;

    Handoff committed_;  // from the committer to the syncer

    // The failure of the last sync, when it failed: logged once however
    // many syncs fail alike.
    std::mutex syncFailureMutex_;
    std::string lastSyncFailure_;
    std::atomic<bool> syncFailing_{false};

    std::thread committer_;
    std::vector<std::thread> syncers_;
};

}  // namespace service
