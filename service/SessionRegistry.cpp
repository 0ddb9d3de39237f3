#include "service/SessionRegistry.h"

#include <iterator>

namespace service {

SessionRegistry::SessionRegistry(const Limits& limits, Routes& routes)
    : limits_(limits), routes_(routes) {}

void SessionRegistry::Enqueue(Entry& entry, bool idle) {
    Waiting& mine = byAddress_[entry.address];
    entry.queue = idle ? &idle_ : &others_;
    entry.local = idle ? &mine.idle : &mine.others;
    entry.inQueue = entry.queue->insert(entry.queue->end(), &entry);
    entry.inLocal = entry.local->insert(entry.local->end(), &entry);
    entry.state = idle ? Entry::State::Idle : Entry::State::Waiting;
}

void SessionRegistry::Dequeue(Entry& entry) {
    if (entry.queue == nullptr)
        return;
    entry.queue->erase(entry.inQueue);
    entry.local->erase(entry.inLocal);
    entry.queue = entry.local = nullptr;
    // Forgotten once empty, so the table holds only addresses that wait.
    auto mine = byAddress_.find(entry.address);
    if (mine->second.size() == 0)
        byAddress_.erase(mine);
}

bool SessionRegistry::EvictFrom(Queue& idle, Queue& others,
                                std::vector<std::shared_ptr<Session>>& out) {
    Queue& from = idle.empty() ? others : idle;
    if (from.empty())
        return false;
    Entry& entry = *from.front();
    Dequeue(entry);  // may erase the lists `idle` and `others` belong to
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
    if (limits_.maxWaitingPerAddress > 0) {
        auto mine = byAddress_.find(address);
        if (mine != byAddress_.end() && mine->second.size() >= limits_.maxWaitingPerAddress &&
            EvictFrom(mine->second.idle, mine->second.others, evicted)) {
            ++evicted_.forAddress;
            evicted_.lastAddress = address;
        }
    }
    if (limits_.maxConnections > 0 && entries_.size() - evicting_ >= limits_.maxConnections) {
        if (!EvictFrom(idle_, others_, evicted)) {
            ++evicted_.refused;
            return nullptr;
        }
        ++evicted_.forCap;
    }
    Entry& entry = entries_.emplace_back();
    entry.self = std::prev(entries_.end());
    entry.session = std::move(session);
    entry.address = address;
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
