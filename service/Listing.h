#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/Report.h"

namespace service {

// The bytes of one state of the listing: entries newest first, each two
// Windows-1252 lines ("title\n" then "url\n"). A listing of n is the first n
// entries followed by "END", so every count is a prefix of one buffer.
class ListingSnapshot {
public:
    ListingSnapshot(std::string bytes, std::vector<std::size_t> ends)
        : bytes_(std::move(bytes)), ends_(std::move(ends)) {}

    // The first `count` entries (all of them when there are fewer).
    std::string_view Entries(std::size_t count) const;
    std::size_t Size() const { return ends_.size(); }

    // Entries(count) + "END": the whole body.
    std::string Body(std::size_t count) const;

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;  // end offset of each entry in bytes_
};

// A feed the service has checked and lists: reports of `url` show as
// `title` and `listedUrl` (where the feed moved, or `url` itself).
struct CheckedFeed {
    std::string url;
    std::string listedUrl;
    std::string title;
    std::int64_t order = 0;  // of its latest report, when known
};

// The most recently reported feeds, kept in memory and current as groups
// commit, so a listing request never touches the store. Safe to use from
// any thread.
//
// A listing of checked feeds only shows a feed once List() has named it,
// under the name and URL given there; feed states of other URLs leave it as
// it is. Several URLs listed under one URL (a feed that moved) show once,
// where the newest of them would be.
class Listing {
public:
    // The largest count a request may ask for, hence all the listing keeps.
    static constexpr std::size_t kMaxEntries = 10000;

    explicit Listing(bool checkedOnly = false);

    // Called with every state Apply takes, after it, outside the lock: how
    // the verifier learns of reports. Set before the listing is shared.
    void SetObserver(std::function<void(std::span<const FeedState>)> observer);

    // For a listing of checked feeds: shows these from now on, each at the
    // newer of its order and the latest state Apply gave for it.
    void List(std::span<const CheckedFeed> feeds);
    // Shows these URLs no longer.
    void Unlist(std::span<const std::string> urls);

    // Takes `states` as the whole listing (for start-up).
    void Replace(std::span<const FeedState> states);

    // Takes in feed states in any order: for each feed the newest order wins.
    // The observer hears of them after, unless `observe` is Observe::Later:
    // then the caller passes them on with Observed once what cannot wait
    // for the observer is done.
    enum class Observe { Now, Later };
    void Apply(std::span<const FeedState> states, Observe observe = Observe::Now);
    void Observed(std::span<const FeedState> states);

    // The current bytes; rendered again only after a change, and then by the
    // first reader that asks.
    std::shared_ptr<const ListingSnapshot> Snapshot();

private:
    struct Entry {
        std::int64_t order;
        std::string lines;  // "title\nurl\n" in Windows-1252
    };
    struct Shown {
        std::string listedUrl;
        std::string title;
    };

    void ApplyLocked(const FeedState& state);
    void PutLocked(const std::string& url, std::int64_t order, std::string lines, bool force);
    void RemoveLocked(const std::string& url);
    std::shared_ptr<const ListingSnapshot> Published(std::uint64_t version);

    const std::uint64_t id_;  // tells apart listings in one process
    const bool checkedOnly_;
    std::function<void(std::span<const FeedState>)> observer_;
    std::mutex mutex_;
    // Checked feeds by reported URL, and how many are listed elsewhere.
    std::unordered_map<std::string, Shown> shown_;
    std::size_t moved_ = 0;
    std::unordered_map<std::string, Entry> byUrl_;
    // Nodes of byUrl_, which stay where they are while the map changes.
    std::map<std::int64_t, const std::pair<const std::string, Entry>*> byOrder_;
    std::atomic<std::uint64_t> version_{0};
    std::atomic<std::uint64_t> publishedVersion_{0};
    std::atomic<std::shared_ptr<const ListingSnapshot>> published_;
};

}  // namespace service
