#include "service/GroupCommitter.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "service/Listing.h"
#include "service/RequestLog.h"
#include "service/Store.h"

namespace service {
namespace {

// Moves `from` to the end of `to`, leaving `from` empty.
template <class T>
void MoveAppend(std::vector<T>& to, std::vector<T>& from) {
    if (to.empty())
        std::swap(to, from);
    else
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    from.clear();
}

}  // namespace

GroupCommitter::GroupCommitter(Store& store, Listing& listing, std::size_t maxGroup)
    : store_(store),
      listing_(listing),
      maxGroup_(std::max<std::size_t>(maxGroup, 1)),
      committer_([this] { Commit(); }) {
    for (int i = 0; i < kSyncers; ++i)
        syncers_.emplace_back([this] { Sync(); });
}

GroupCommitter::~GroupCommitter() {
    Stop();
}

void GroupCommitter::Submit(Report report, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queuedReports_.push_back(std::move(report));
            queuedDones_.push_back(std::move(done));
            // Only the first report of a group can find the committer
            // asleep; waking it for the others would cost a futex call each.
            if (queuedReports_.size() == 1)
                wake_.notify_one();
            return;
        }
    }
    done(false);
}

void GroupCommitter::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (committer_.joinable())
        committer_.join();
    for (std::thread& syncer : syncers_) {
        if (syncer.joinable())
            syncer.join();
    }
}

std::size_t GroupCommitter::Queued() {
    std::lock_guard lock(mutex_);
    return queuedReports_.size();
}

std::string GroupCommitter::Problem() {
    return store_.Problem();
}

void GroupCommitter::TakeQueued() {
    if (queuedReports_.size() <= maxGroup_) {
        std::swap(groupReports_, queuedReports_);
        std::swap(groupDones_, queuedDones_);
        return;
    }
    auto take = static_cast<std::ptrdiff_t>(maxGroup_);
    groupReports_.assign(std::make_move_iterator(queuedReports_.begin()),
                         std::make_move_iterator(queuedReports_.begin() + take));
    groupDones_.assign(std::make_move_iterator(queuedDones_.begin()),
                       std::make_move_iterator(queuedDones_.begin() + take));
    queuedReports_.erase(queuedReports_.begin(), queuedReports_.begin() + take);
    queuedDones_.erase(queuedDones_.begin(), queuedDones_.begin() + take);
}

void GroupCommitter::Handoff::Give(Batch& batch) {
    {
        std::lock_guard lock(mutex_);
        // A batch that is not durable is answered as such, whatever joins it.
        given_.durable = given_.dones.empty() ? batch.durable : given_.durable && batch.durable;
        MoveAppend(given_.dones, batch.dones);
        MoveAppend(given_.states, batch.states);
    }
    wake_.notify_one();
}

bool GroupCommitter::Handoff::Take(Batch& batch) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !given_.dones.empty() || closed_; });
    if (given_.dones.empty())
        return false;
    std::swap(batch, given_);
    return true;
}

void GroupCommitter::Handoff::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

void GroupCommitter::Commit() {
    Batch batch;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return stopping_ || !queuedReports_.empty(); };
    // Idle is owed a call after each group, and again while it asks for one.
    bool idleDue = false;
    for (;;) {
        if (queuedReports_.empty() && !stopping_ && idleDue) {
            lock.unlock();
            auto again = store_.Idle();
            lock.lock();
            idleDue = again.count() > 0;
            if (idleDue)
                wake_.wait_for(lock, again, ready);
            continue;
        }
        wake_.wait(lock, ready);
        if (queuedReports_.empty())
            break;  // stopping
        TakeQueued();
        lock.unlock();

        bool committed = false;
        try {
            batch.states = store_.CommitGroup(groupReports_);
            committed = true;
        } catch (const std::exception& e) {
            ErrorLog().Write("store: " + std::string(e.what()) + "; " +
                             std::to_string(groupReports_.size()) + " reports not recorded\n");
        }
        if (committed) {
            std::swap(batch.dones, groupDones_);
            committed_.Give(batch);
        } else {
            // Nothing of it reached the store or the listing: no need to wait
            // for the groups before it.
            for (Done& done : groupDones_)
                done(false);
            groupDones_.clear();
        }
        groupReports_.clear();
        idleDue = true;

        lock.lock();
    }
    lock.unlock();
    committed_.Close();
}

void GroupCommitter::Sync() {
    Batch batch;
    while (committed_.Take(batch))
        Finish(batch);
}

void GroupCommitter::Finish(Batch& batch) {
    try {
        store_.MakeDurable();
        if (syncFailing_.load(std::memory_order_relaxed)) {
            std::lock_guard lock(syncFailureMutex_);
            lastSyncFailure_.clear();
            syncFailing_ = false;
        }
    } catch (const std::exception& e) {
        // A store that fails every sync from then on says so once.
        std::lock_guard lock(syncFailureMutex_);
        syncFailing_ = true;
        if (e.what() != lastSyncFailure_) {
            lastSyncFailure_ = e.what();
            ErrorLog().Write("store: " + lastSyncFailure_ + "; " +
                             std::to_string(batch.dones.size()) +
                             " reports not known to be recorded\n");
        }
        batch.durable = false;
    }
    if (batch.durable)
        listing_.Apply(batch.states, Listing::Observe::Later);
    for (Done& done : batch.dones)
        done(batch.durable);
    // The verifier's queueing of checks need not hold up the answers.
    if (batch.durable)
        listing_.Observed(batch.states);
    batch.dones.clear();
    batch.states.clear();
    batch.durable = true;
}

}  // namespace service
