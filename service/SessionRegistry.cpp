#include "service/SessionRegistry.h"

#include <iterator>

namespace service {

SessionRegistry::SessionRegistry(const Limits& limits, Routes& routes)
    : limits_(limits), routes_(routes) {}

SessionRegistry::~SessionRegistry() {
    // Entries outlive their queues only unlinked.
    idle_.clear();
    others_.clear();
    for (auto& [key, address] : byAddress_) {
        address.idle.clear();
        address.others.clear();
    }
}

void SessionRegistry::Enqueue(Entry& entry, bool idle) {
    Address& mine = entry.address->second;
    (idle ? idle_ : others_).push_back(entry);
    (idle ? mine.idle : mine.others).push_back(entry);
    entry.state = idle ? Entry::State::Idle : Entry::State::Waiting;
}

void SessionRegistry::Dequeue(Entry& entry) {
    if (!entry.inQueue.is_linked())
        return;
    Address& mine = entry.address->second;
    bool idle = entry.state == Entry::State::Idle;
    (idle ? idle_ : others_).erase(ServerQueue::s_iterator_to(entry));
    (idle ? mine.idle : mine.others).erase(AddressQueue::s_iterator_to(entry));
}

template <typename List>
bool SessionRegistry::EvictFrom(List& idle, List& others,
                                std::vector<std::shared_ptr<Session>>& out) {
    List& from = idle.empty() ? others : idle;
    if (from.empty())
        return false;
    Entry& entry = from.front();
    Dequeue(entry);
    entry.state = Entry::State::Evicted;
    ++evicting_;
    // A session already on its way out has nothing to close; its Leave
    // still settles the count.
    if (auto session = entry.session.lock())
        out.push_back(std::move(session));
    return true;
}

SessionRegistry::Entry* SessionRegistry::Admit(std::weak_ptr<Session> session,
                                               const std::string& address,
                                               std::vector<std::shared_ptr<Session>>& evicted) {
    std::lock_guard lock(mutex_);
    auto mine = byAddress_.try_emplace(address).first;
    if (limits_.maxWaitingPerAddress > 0 &&
        mine->second.Waiting() >= limits_.maxWaitingPerAddress &&
        EvictFrom(mine->second.idle, mine->second.others, evicted)) {
        ++evicted_.forAddress;
        evicted_.lastAddress = address;
    }
    if (limits_.maxConnections > 0 && entries_.size() - evicting_ >= limits_.maxConnections) {
        if (!EvictFrom(idle_, others_, evicted)) {
            ++evicted_.refused;
            if (mine->second.open == 0)
                byAddress_.erase(mine);
            return nullptr;
        }
        ++evicted_.forCap;
    }
    Entry& entry = entries_.emplace_back();
    entry.self = std::prev(entries_.end());
    entry.session = std::move(session);
    entry.address = mine;
    ++mine->second.open;
    Enqueue(entry, false);
    ++count_;
    return &entry;
}

bool SessionRegistry::Idle(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state == Entry::State::Evicted)
        return false;
    Dequeue(*entry);
    Enqueue(*entry, true);
    return true;
}

bool SessionRegistry::Reading(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state == Entry::State::Evicted)
        return false;
    if (entry->state == Entry::State::Idle) {
        // Its request begins now: among the others it is the newest.
        Dequeue(*entry);
        Enqueue(*entry, false);
    }
    return true;
}

bool SessionRegistry::Busy(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state == Entry::State::Evicted)
        return false;
    Dequeue(*entry);
    entry->state = Entry::State::Busy;
    return true;
}

void SessionRegistry::Leave(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state == Entry::State::Evicted)
        --evicting_;
    else
        Dequeue(*entry);
    if (--entry->address->second.open == 0)
        byAddress_.erase(entry->address);
    entries_.erase(entry->self);
    --count_;
}

std::shared_ptr<Session> SessionRegistry::EvictOne() {
    std::vector<std::shared_ptr<Session>> out;
    std::lock_guard lock(mutex_);
    if (EvictFrom(idle_, others_, out))
        ++evicted_.forCap;
    return out.empty() ? nullptr : std::move(out.front());
}

std::vector<std::shared_ptr<Session>> SessionRegistry::Open() {
    std::vector<std::shared_ptr<Session>> open;
    std::lock_guard lock(mutex_);
    open.reserve(entries_.size());
    for (Entry& entry : entries_) {
        if (auto session = entry.session.lock())
            open.push_back(std::move(session));
    }
    return open;
}

SessionRegistry::Evictions SessionRegistry::Evicted() {
    std::lock_guard lock(mutex_);
    return evicted_;
}

}  // namespace service
