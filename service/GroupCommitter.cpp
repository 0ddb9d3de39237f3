#include "service/GroupCommitter.h"

#include <algorithm>
#include <string>

#include "service/Listing.h"
#include "service/RequestLog.h"
#include "service/Store.h"

namespace service {

GroupCommitter::GroupCommitter(Store& store, Listing& listing, std::size_t maxGroup)
    : store_(store), listing_(listing), maxGroup_(maxGroup), thread_([this] { Run(); }) {}

GroupCommitter::~GroupCommitter() {
    Stop();
}

void GroupCommitter::Submit(Report report, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back({std::move(report), std::move(done)});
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
    if (thread_.joinable())
        thread_.join();
}

std::size_t GroupCommitter::Queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void GroupCommitter::Run() {
    std::vector<Pending> group;
    std::vector<Report> reports;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return stopping_ || !queue_.empty(); };
    // Idle is owed a call after each group, and again while it asks for one.
    bool idleDue = false;
    for (;;) {
        if (queue_.empty() && !stopping_ && idleDue) {
            lock.unlock();
            auto again = store_.Idle();
            lock.lock();
            idleDue = again.count() > 0;
            if (idleDue)
                wake_.wait_for(lock, again, ready);
            continue;
        }
        wake_.wait(lock, ready);
        if (queue_.empty())
            return;  // stopping
        std::size_t take = std::min(queue_.size(), maxGroup_);
        group.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + take));
        queue_.erase(queue_.begin(), queue_.begin() + take);
        lock.unlock();

        reports.clear();
        for (Pending& pending : group)
            reports.push_back(std::move(pending.report));
        bool committed = false;
        try {
            auto states = store_.CommitGroup(reports);
            listing_.Apply(states);
            committed = true;
        } catch (const std::exception& e) {
            ErrorLog().Write("store: " + std::string(e.what()) + "; " +
                             std::to_string(group.size()) + " reports not recorded\n");
        }
        for (Pending& pending : group)
            pending.done(committed);
        group.clear();
        idleDue = true;

        lock.lock();
    }
}

}  // namespace service
