#include "service/Listing.h"

#include "service/Listable.h"
#include "service/Windows1252.h"

namespace service {

std::string_view ListingSnapshot::Entries(std::size_t count) const {
    if (count == 0 || ends_.empty())
        return {};
    std::size_t last = std::min(count, ends_.size()) - 1;
    return std::string_view(bytes_).substr(0, ends_[last]);
}

std::string ListingSnapshot::Body(std::size_t count) const {
    std::string body(Entries(count));
    body += "END";
    return body;
}

namespace {

std::atomic<std::uint64_t> nextListingId{1};

// Each serving thread keeps the snapshot it used last: while the listing is
// unchanged, a request reads one shared counter and touches no lock.
struct CachedSnapshot {
    std::uint64_t listing = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const ListingSnapshot> snapshot;
};
thread_local CachedSnapshot cached;

}  // namespace

Listing::Listing()
    : id_(nextListingId.fetch_add(1)),
      published_(std::make_shared<const ListingSnapshot>("", std::vector<std::size_t>{})) {}

void Listing::Replace(std::span<const FeedState> states) {
    std::lock_guard lock(mutex_);
    byUrl_.clear();
    byOrder_.clear();
    for (const FeedState& state : states)
        ApplyLocked(state);
    version_.fetch_add(1, std::memory_order_release);
}

void Listing::Apply(std::span<const FeedState> states) {
    std::lock_guard lock(mutex_);
    for (const FeedState& state : states)
        ApplyLocked(state);
    version_.fetch_add(1, std::memory_order_release);
}

void Listing::ApplyLocked(const FeedState& state) {
    auto found = byUrl_.find(state.url);
    if (found != byUrl_.end()) {
        if (found->second.order >= state.order)
            return;
        byOrder_.erase(found->second.order);
    } else {
        if (byUrl_.size() >= kMaxEntries && byOrder_.begin()->first >= state.order)
            return;
        found = byUrl_.emplace(state.url, Entry{}).first;
    }
    found->second.order = state.order;
    found->second.lines = ListedTitle(state.title) + '\n' + Utf8ToWindows1252(state.url) + '\n';
    byOrder_.emplace(state.order, &*found);
    if (byUrl_.size() > kMaxEntries) {
        auto oldest = byOrder_.begin();
        byUrl_.erase(oldest->second->first);
        byOrder_.erase(oldest);
    }
}

std::shared_ptr<const ListingSnapshot> Listing::Snapshot() {
    std::uint64_t current = version_.load(std::memory_order_acquire);
    if (cached.listing == id_ && cached.version == current)
        return cached.snapshot;
    auto snapshot = Published(current);
    cached = {id_, current, snapshot};
    return snapshot;
}

std::shared_ptr<const ListingSnapshot> Listing::Published(std::uint64_t current) {
    // A snapshot is published before its version, so a matching version
    // never comes with older bytes.
    if (publishedVersion_.load(std::memory_order_acquire) == current)
        return published_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    current = version_.load(std::memory_order_relaxed);
    if (publishedVersion_.load(std::memory_order_relaxed) == current)
        return published_.load(std::memory_order_acquire);
    std::string bytes;
    std::vector<std::size_t> ends;
    ends.reserve(byOrder_.size());
    for (auto it = byOrder_.rbegin(); it != byOrder_.rend(); ++it) {
        bytes += it->second->second.lines;
        ends.push_back(bytes.size());
    }
    auto snapshot = std::make_shared<const ListingSnapshot>(std::move(bytes), std::move(ends));
    published_.store(snapshot, std::memory_order_release);
    publishedVersion_.store(current, std::memory_order_release);
    return snapshot;
}

}  // namespace service
