// The SQLite store's fold: brings the feeds file up to date with the
// reports, on a thread of its own (see SqliteStore.h).

#include <algorithm>
#include <unordered_set>

#include "service/RequestLog.h"
#include "service/SqliteStatement.h"
#include "service/SqliteStore.h"

namespace service {

SqliteStore::Unfolded& SqliteStore::NoteUnfolded(const std::string& url, std::int64_t id) {
    auto [at, added] = unfolded_.try_emplace(url);
    if (added) {
        at->second.firstReport = id;
        unfoldedByFirst_.emplace(id, &at->first);
    }
    at->second.lastReport = id;
    return at->second;
}

void SqliteStore::ForgetFirst(const UnfoldedMap::value_type& feed) {
    auto [from, to] = unfoldedByFirst_.equal_range(feed.second.firstReport);
    for (auto at = from; at != to; ++at) {
        if (at->second == &feed.first) {
            unfoldedByFirst_.erase(at);
            return;
        }
    }
}

void SqliteStore::RunFolder() {
    auto lastRound = std::chrono::steady_clock::now();
    bool failing = false;  // said once in the log, and again once it mends
    std::unique_lock lock(unfoldedMutex_);
    while (!stopping_) {
        auto due = lastRound + kFoldInterval;
        bool ready = unfolded_.size() >= kFoldRound ||
                     (!unfolded_.empty() && std::chrono::steady_clock::now() >= due);
        if (!ready) {
            folderAsleep_ = true;
            // With nothing to fold the last round's time may be long past:
            // waiting for it would return at once, again and again.
            if (unfolded_.empty())
                foldWake_.wait_for(lock, kFoldInterval);
            else
                foldWake_.wait_until(lock, due);
            folderAsleep_ = false;
            continue;
        }
        lock.unlock();
        bool folded = false;
        try {
            std::lock_guard round(folding_);
            folded = FoldRound();
            if (folded && failing) {
                ErrorLog().Write("store: the feeds are folded again\n");
                failing = false;
            }
        } catch (const StoreError& e) {
            // Tried again at the next round; the reports have it all.
            if (!failing) {
                ErrorLog().Write("store: " + std::string(e.what()) +
                                 "; the feeds are folded again once it can be written\n");
                failing = true;
            }
        }
        lastRound = std::chrono::steady_clock::now();
        lock.lock();
        if (!folded && !stopping_)
            foldWake_.wait_for(lock, kFoldInterval, [this] { return stopping_; });
    }
}

void SqliteStore::FoldNow() {
    MakeDurable();
    std::lock_guard round(folding_);
    FoldRound();
}

bool SqliteStore::FoldRound() {
    std::vector<Folding> round;
    std::int64_t roundEnd;
    {
        std::unique_lock lock(unfoldedMutex_);
        round.reserve(unfolded_.size());
        for (auto& feed : unfolded_)
            round.push_back({&feed, feed.second.title, feed.second.lastReport});
        roundEnd = unfoldedUpTo_;
        // A fold is written without waiting for the disk, so it could reach
        // the disk before reports it takes in: it waits for their sync.
        while (durableUpTo_.load(std::memory_order_acquire) < roundEnd) {
            // After a failed sync nothing more becomes durable in this run.
            if (stopping_ || syncFailed_.load(std::memory_order_acquire))
                return false;
            foldWake_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    // Neighbours in the table's order share its pages.
    std::sort(round.begin(), round.end(),
              [](const Folding& a, const Folding& b) { return a.feed->first < b.feed->first; });
    std::span<const Folding> left(round);
    while (!left.empty()) {
        std::size_t take = std::min(left.size(), kFoldSlice);
        try {
            FoldSlice(left.first(take));
        } catch (const StoreFull&) {
            // What fills the disk may be the feeds file's log.
            std::lock_guard lock(feedsConnection_);
            TruncateLog(feedsDb_);
            throw;
        }
        left = left.subspan(take);
    }
    return true;
}

void SqliteStore::FoldSlice(std::span<const Folding> slice) {
    // Every report before the oldest one left unfolded is in the feeds table
    // once this commits. Feeds reported again since the round began keep
    // their newer reports unfolded; reports that come later have ids past
    // unfoldedUpTo_.
    std::int64_t mark;
    {
        std::lock_guard lock(unfoldedMutex_);
        std::unordered_set<const std::string*> folding;
        mark = unfoldedUpTo_;
        for (const Folding& feed : slice) {
            folding.insert(&feed.feed->first);
            if (feed.feed->second.lastReport != feed.lastReport)
                mark = std::min(mark, feed.lastReport);
        }
        auto oldestLeft =
            std::find_if(unfoldedByFirst_.begin(), unfoldedByFirst_.end(),
                         [&](const auto& entry) { return !folding.contains(entry.second); });
        if (oldestLeft != unfoldedByFirst_.end())
            mark = std::min(mark, oldestLeft->first - 1);
        mark = std::min(mark, durableUpTo_.load(std::memory_order_acquire));
        // The mark never goes back.
        mark = std::max(mark, foldMark_);
    }
    {
        std::lock_guard lock(feedsConnection_);
        feedsBegin_->Run("cannot begin a fold");
        for (const Folding& feed : slice) {
            upsertFeed_->Bind(1, feed.feed->first);
            upsertFeed_->Bind(2, feed.title);
            upsertFeed_->Bind(3, feed.lastReport);
            upsertFeed_->Run("cannot fold a feed");
        }
        setFolded_->Bind(1, mark);
        setFolded_->Run("cannot fold the reports");
        feedsCommit_->Run("cannot commit the fold");
    }
    foldMark_ = mark;
    std::lock_guard lock(unfoldedMutex_);
    for (const Folding& feed : slice) {
        ForgetFirst(*feed.feed);
        if (feed.feed->second.lastReport == feed.lastReport) {
            unfolded_.erase(unfolded_.find(feed.feed->first));
        } else {
            // Its next report is past the folded one.
            feed.feed->second.firstReport = feed.lastReport + 1;
            unfoldedByFirst_.emplace(feed.lastReport + 1, &feed.feed->first);
        }
    }
}

}  // namespace service
