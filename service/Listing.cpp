#include "service/Listing.h"

#include <unordered_set>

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
// unchanged, a request reads one shared counter and touches no lock. The
// thread's copies share a count of their own, so the snapshot's own count,
// which every thread would bump for every reply, is bumped once per thread.
struct CachedSnapshot {
    std::uint64_t listing = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const ListingSnapshot> snapshot;
};
thread_local CachedSnapshot cached;

}  // namespace

Listing::Listing(bool checkedOnly)
    : id_(nextListingId.fetch_add(1)),
      checkedOnly_(checkedOnly),
      published_(std::make_shared<const ListingSnapshot>("", std::vector<std::size_t>{})) {
    // A full listing takes a feed and drops one for every new report; at one
    // entry a bucket the lookups in that churn cost twice what they do at
    // one in four.
    byUrl_.reserve(4 * kMaxEntries);
}

void Listing::Replace(std::span<const FeedState> states) {
    std::lock_guard lock(mutex_);
    byUrl_.clear();
    byOrder_.clear();
    for (const FeedState& state : states)
        ApplyLocked(state);
    version_.fetch_add(1, std::memory_order_release);
}

void Listing::Apply(std::span<const FeedState> states, Observe observe) {
    {
        std::lock_guard lock(mutex_);
        for (const FeedState& state : states)
            ApplyLocked(state);
        version_.fetch_add(1, std::memory_order_release);
    }
    if (observe == Observe::Now)
        Observed(states);
}

void Listing::Observed(std::span<const FeedState> states) {
    if (observer_)
        observer_(states);
}

void Listing::SetObserver(std::function<void(std::span<const FeedState>)> observer) {
    observer_ = std::move(observer);
}

void Listing::List(std::span<const CheckedFeed> feeds) {
    std::lock_guard lock(mutex_);
    for (const CheckedFeed& feed : feeds) {
        auto [at, added] = shown_.try_emplace(feed.url);
        if (!added && at->second.listedUrl != feed.url)
            --moved_;
        at->second = {feed.listedUrl, feed.title};
        if (feed.listedUrl != feed.url)
            ++moved_;
        auto entry = byUrl_.find(feed.url);
        std::int64_t order =
            entry == byUrl_.end() ? feed.order : std::max(feed.order, entry->second.order);
        if (order <= 0)
            continue;  // no report seen yet: the next one's state shows it
        PutLocked(feed.url, order,
                  ListedTitle(feed.title) + '\n' + Utf8ToWindows1252(feed.listedUrl) + '\n', true);
    }
    version_.fetch_add(1, std::memory_order_release);
}

void Listing::Unlist(std::span<const std::string> urls) {
    std::lock_guard lock(mutex_);
    for (const std::string& url : urls) {
        auto at = shown_.find(url);
        if (at == shown_.end())
            continue;
        if (at->second.listedUrl != url)
            --moved_;
        shown_.erase(at);
        RemoveLocked(url);
    }
    version_.fetch_add(1, std::memory_order_release);
}

void Listing::RemoveLocked(const std::string& url) {
    auto found = byUrl_.find(url);
    if (found == byUrl_.end())
        return;
    byOrder_.erase(found->second.order);
    byUrl_.erase(found);
}

void Listing::ApplyLocked(const FeedState& state) {
    if (!checkedOnly_) {
        PutLocked(state.url, state.order,
                  ListedTitle(state.title) + '\n' + Utf8ToWindows1252(state.url) + '\n', false);
        return;
    }
    auto shown = shown_.find(state.url);
    if (shown == shown_.end())
        return;
    auto found = byUrl_.find(state.url);
    if (found != byUrl_.end() && found->second.order >= state.order)
        return;
    PutLocked(
        state.url, state.order,
        ListedTitle(shown->second.title) + '\n' + Utf8ToWindows1252(shown->second.listedUrl) + '\n',
        false);
}

// `force` takes the lines even when the order is not newer.
void Listing::PutLocked(const std::string& url, std::int64_t order, std::string lines, bool force) {
    auto found = byUrl_.find(url);
    if (found != byUrl_.end()) {
        if (found->second.order >= order && !force)
            return;
        byOrder_.erase(found->second.order);
    } else {
        if (byUrl_.size() >= kMaxEntries && byOrder_.begin()->first >= order)
            return;
        found = byUrl_.emplace(url, Entry{}).first;
    }
    found->second.order = order;
    found->second.lines = std::move(lines);
    byOrder_.emplace(order, &*found);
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
    auto shared = std::make_shared<std::shared_ptr<const ListingSnapshot>>(Published(current));
    std::shared_ptr<const ListingSnapshot> snapshot(shared, shared->get());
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
    // A moved feed shows once, where its newest report puts it.
    std::unordered_set<std::string_view> listedUrls;
    for (auto it = byOrder_.rbegin(); it != byOrder_.rend(); ++it) {
        const std::string& lines = it->second->second.lines;
        if (moved_ > 0) {
            std::string_view url = std::string_view(lines).substr(lines.find('\n') + 1);
            if (!listedUrls.insert(url).second)
                continue;
        }
        bytes += lines;
        ends.push_back(bytes.size());
    }
    auto snapshot = std::make_shared<const ListingSnapshot>(std::move(bytes), std::move(ends));
    published_.store(snapshot, std::memory_order_release);
    publishedVersion_.store(current, std::memory_order_release);
    return snapshot;
}

}  // namespace service
