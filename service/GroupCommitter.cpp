#include "service/GroupCommitter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "service/Listing.h"
#include "service/Store.h"

namespace service {

void GroupCommitter::Group::Clear() {
    reports.clear();
    dones.clear();
    states.clear();
    committed = false;
}

GroupCommitter::GroupCommitter(Store& store, Listing& listing, std::size_t maxGroup)
    : store_(store),
      listing_(listing),
      maxGroup_(std::max<std::size_t>(maxGroup, 1)),
      finisher_([this] { Finish(); }),
      committer_([this] { Commit(); }) {}

GroupCommitter::~GroupCommitter() {
    Stop();
}

void GroupCommitter::Submit(Report report, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.reports.push_back(std::move(report));
            queue_.dones.push_back(std::move(done));
            // Only the first report of a group has a sleeping committer to
            // wake; the others would only cost a futex call each.
            if (queue_.reports.size() == 1)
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
    if (finisher_.joinable())
        finisher_.join();
}

std::size_t GroupCommitter::Queued() {
    std::lock_guard lock(mutex_);
    return queue_.reports.size();
}

void GroupCommitter::TakeQueued(Group& group) {
    if (queue_.reports.size() <= maxGroup_) {
        std::swap(group.reports, queue_.reports);
        std::swap(group.dones, queue_.dones);
        return;
    }
    auto take = static_cast<std::ptrdiff_t>(maxGroup_);
    group.reports.assign(std::make_move_iterator(queue_.reports.begin()),
                         std::make_move_iterator(queue_.reports.begin() + take));
    group.dones.assign(std::make_move_iterator(queue_.dones.begin()),
                       std::make_move_iterator(queue_.dones.begin() + take));
    queue_.reports.erase(queue_.reports.begin(), queue_.reports.begin() + take);
    queue_.dones.erase(queue_.dones.begin(), queue_.dones.begin() + take);
}

void GroupCommitter::Commit() {
    Group group;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return stopping_ || !queue_.reports.empty(); };
    // Idle is owed a call after each group, and again while it asks for one.
    bool idleDue = false;
    for (;;) {
        if (queue_.reports.empty() && !stopping_ && idleDue) {
            lock.unlock();
            auto again = store_.Idle();
            lock.lock();
            idleDue = again.count() > 0;
            if (idleDue)
                wake_.wait_for(lock, again, ready);
            continue;
        }
        wake_.wait(lock, ready);
        if (queue_.reports.empty())
            break;  // stopping
        TakeQueued(group);
        lock.unlock();

        try {
            group.states = store_.CommitGroup(group.reports);
            group.committed = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "store: %s; %zu reports not recorded\n", e.what(),
                         group.reports.size());
        }
        {
            // One group waits for the finisher at most: a finisher that falls
            // behind holds the committer back rather than piling up groups.
            std::unique_lock handoff(handoffMutex_);
            handoff_.wait(handoff, [&] { return !handedOver_; });
            std::swap(group, committed_);
            handedOver_ = true;
        }
        handoff_.notify_all();
        idleDue = true;

        lock.lock();
    }
    lock.unlock();
    {
        std::lock_guard handoff(handoffMutex_);
        committerDone_ = true;
    }
    handoff_.notify_all();
}

void GroupCommitter::Finish() {
    Group group;
    for (;;) {
        {
            std::unique_lock handoff(handoffMutex_);
            handoff_.wait(handoff, [&] { return handedOver_ || committerDone_; });
            if (!handedOver_)
                return;
            std::swap(group, committed_);
            handedOver_ = false;
        }
        handoff_.notify_all();
        if (group.committed)
            listing_.Apply(group.states);
        for (Done& done : group.dones)
            done(group.committed);
        group.Clear();
    }
}

}  // namespace service
