#pragma once

#include <atomic>
#include <cstdint>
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

// The most recently reported feeds, kept in memory and current as groups
// commit, so a listing request never touches the store. Safe to use from
// any thread.
class Listing {
public:
    // The largest count a request may ask for, hence all the listing keeps.
    static constexpr std::size_t kMaxEntries = 10000;

    Listing();

    // Takes `states` as the whole listing (for start-up).
    void Replace(std::span<const FeedState> states);

    // Takes in feed states in any order: for each feed the newest order wins.
    void Apply(std::span<const FeedState> states);

    // The current bytes; rendered again only after a change, and then by the
    // first reader that asks.
    std::shared_ptr<const ListingSnapshot> Snapshot();

private:
    struct Entry {
        std::int64_t order;
        std::string lines;  // "title\nurl\n" in Windows-1252
    };

    void ApplyLocked(const FeedState& state);
    std::shared_ptr<const ListingSnapshot> Published(std::uint64_t version);

    const std::uint64_t id_;  // tells apart listings in one process
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> byUrl_;
    // Nodes of byUrl_, which stay where they are while the map changes.
    std::map<std::int64_t, const std::pair<const std::string, Entry>*> byOrder_;
    std::atomic<std::uint64_t> version_{0};
    std::atomic<std::uint64_t> publishedVersion_{0};
    std::atomic<std::shared_ptr<const ListingSnapshot>> published_;
};

}  // namespace service
