/*
 * Tracks which connections are open and picks the ones to close when a limit is reached. Admit
 * adds an entry under all shard locks; Idle, Reading and Busy then move it between queues under
 * its own shard's lock, and Leave removes it, after which the pointer is dead. Nothing is closed
 * here: chosen sessions go back to the caller, and their entries stay marked Evicted until Leave.
 * Where both are needed, evictedMutex_ is taken after the shard locks.
 */
#include "service/SessionRegistry.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace service {

SessionRegistry::SessionRegistry(const Limits& limits, Routes& routes, std::size_t shards)
    : limits_(limits), routes_(routes) {
    // At least one shard, since Admit takes the index modulo their number.
    shards_.resize(std::max<std::size_t>(shards, 1));
    for (auto& shard : shards_)
        shard = std::make_unique<Shard>();
}

SessionRegistry::~SessionRegistry() {
    // Entries outlive their queues only unlinked.
    for (auto& shard : shards_) {
        shard->idle.clear();
        shard->others.clear();
        for (auto& [key, address] : shard->byAddress) {
            address.idle.clear();
            address.others.clear();
        }
    }
}

SessionRegistry::AllShards::AllShards(std::vector<std::unique_ptr<Shard>>& shards) {
    // One fixed order keeps two threads that both want every shard from deadlocking.
    locks_.reserve(shards.size());
    for (auto& shard : shards)
        locks_.emplace_back(shard->mutex);
}

void SessionRegistry::Enqueue(Entry& entry, bool idle) {
    Shard& shard = *entry.shard;
    Address& mine = entry.address->second;
    (idle ? shard.idle : shard.others).push_back(entry);
    (idle ? mine.idle : mine.others).push_back(entry);
    // Dequeue reads the state to find the lists to unlink from, so it must change together with
    // the queues.
    entry.state = idle ? Entry::State::Idle : Entry::State::Waiting;
    // Read under the shard's lock: each queue stays in the order of its stamps.
    entry.since = std::chrono::steady_clock::now().time_since_epoch().count();
}

void SessionRegistry::Dequeue(Entry& entry) {
    // A Busy entry is in no queue. Both hooks are linked and unlinked together, so testing one is
    // enough.
    if (!entry.inQueue.is_linked())
        return;
    Shard& shard = *entry.shard;
    Address& mine = entry.address->second;
    bool idle = entry.state == Entry::State::Idle;
    (idle ? shard.idle : shard.others).erase(ServerQueue::s_iterator_to(entry));
    (idle ? mine.idle : mine.others).erase(AddressQueue::s_iterator_to(entry));
}

template <typename QueueOf>
SessionRegistry::Entry* SessionRegistry::Oldest(QueueOf queueOf) {
    Entry* oldest = nullptr;
    // Each queue is ordered by stamp, so its head is its oldest. With heads stamped 50, 30 and 40,
    // the second shard's entry is returned.
    for (auto& shard : shards_) {
        auto* queue = queueOf(*shard);
        if (queue != nullptr && !queue->empty() &&
            (oldest == nullptr || queue->front().since < oldest->since))
            oldest = &queue->front();
    }
    return oldest;
}

bool SessionRegistry::Evict(Entry* entry, std::vector<std::shared_ptr<Session>>& out) {
    if (entry == nullptr)
        return false;
    Dequeue(*entry);
    entry->state = Entry::State::Evicted;
    // The entry stays in its shard's list until Leave; this count lets Staying leave it out
    // meanwhile.
    ++entry->shard->evicting;
    // A session already on its way out has nothing to close; its Leave
    // still settles the count.
    if (auto session = entry->session.lock())
        out.push_back(std::move(session));
    return true;
}

bool SessionRegistry::EvictFromAll(std::vector<std::shared_ptr<Session>>& out) {
    // An idle connection in any shard goes before a non-idle one, even one that has waited longer.
    Entry* entry = Oldest([](Shard& shard) { return &shard.idle; });
    if (entry == nullptr)
        entry = Oldest([](Shard& shard) { return &shard.others; });
    return Evict(entry, out);
}

bool SessionRegistry::EvictFrom(const std::string& address,
                                std::vector<std::shared_ptr<Session>>& out) {
    auto queueOf = [&](bool idle) {
        return [&address, idle](Shard& shard) -> AddressQueue* {
            // A plain lookup, so asking about an address never creates a record for it.
            auto found = shard.byAddress.find(address);
            if (found == shard.byAddress.end())
                return nullptr;
            return idle ? &found->second.idle : &found->second.others;
        };
    };
    Entry* entry = Oldest(queueOf(true));
    if (entry == nullptr)
        entry = Oldest(queueOf(false));
    return Evict(entry, out);
}

std::size_t SessionRegistry::WaitingFrom(const std::string& address) {
    std::size_t waiting = 0;
    for (auto& shard : shards_) {
        auto found = shard->byAddress.find(address);
        if (found != shard->byAddress.end())
            waiting += found->second.Waiting();
    }
    return waiting;
}

// With 10 entries of which 2 are evicting, 8 stay. Counting all 10 would make the next newcomer
// evict again for room already being freed.
std::size_t SessionRegistry::Staying() {
    std::size_t staying = 0;
    for (auto& shard : shards_)
        staying += shard->entries.size() - shard->evicting;
    return staying;
}

SessionRegistry::Entry* SessionRegistry::Admit(std::size_t shardIndex,
                                               std::weak_ptr<Session> session,
                                               const std::string& address,
                                               std::vector<std::shared_ptr<Session>>& evicted) {
    AllShards locked(shards_);
    Shard& shard = *shards_[shardIndex % shards_.size()];
    // The address's limit comes first, as its eviction can also make room under the cap: at 100 of
    // 100, it leaves 99 and the next check passes. A limit of 0 is off.
    if (limits_.maxWaitingPerAddress > 0 && WaitingFrom(address) >= limits_.maxWaitingPerAddress &&
        EvictFrom(address, evicted)) {
        std::lock_guard lock(evictedMutex_);
        ++evicted_.forAddress;
        evicted_.lastAddress = address;
    }
    if (limits_.maxConnections > 0 && Staying() >= limits_.maxConnections) {
        bool made = EvictFromAll(evicted);
        std::lock_guard lock(evictedMutex_);
        if (!made) {
            ++evicted_.refused;
            return nullptr;
        }
        ++evicted_.forCap;
    }
    // List nodes never move, so the returned pointer and the queue links hold while other entries
    // come and go.
    Entry& entry = shard.entries.emplace_back();
    entry.self = std::prev(shard.entries.end());
    entry.session = std::move(session);
    entry.shard = &shard;
    entry.address = shard.byAddress.try_emplace(address).first;
    ++entry.address->second.open;
    Enqueue(entry, false);
    ++count_;
    return &entry;
}

bool SessionRegistry::Idle(Entry* entry) {
    std::lock_guard lock(entry->shard->mutex);
    if (entry->state == Entry::State::Evicted)
        return false;
    Dequeue(*entry);
    Enqueue(*entry, true);
    return true;
}

bool SessionRegistry::Reading(Entry* entry) {
    std::lock_guard lock(entry->shard->mutex);
    if (entry->state == Entry::State::Evicted)
        return false;
    // An entry still Waiting keeps its stamp, so the arrival of its first bytes does not make it
    // look newer.
    if (entry->state == Entry::State::Idle) {
        // Its request begins now: among the others it is the newest.
        Dequeue(*entry);
        Enqueue(*entry, false);
    }
    return true;
}

bool SessionRegistry::Busy(Entry* entry) {
    std::lock_guard lock(entry->shard->mutex);
    if (entry->state == Entry::State::Evicted)
        return false;
    // Once out of the queues it cannot be found by Oldest. Eviction takes the same lock, so either
    // it came first and this returned false, or it passes this entry over.
    Dequeue(*entry);
    entry->state = Entry::State::Busy;
    return true;
}

void SessionRegistry::Leave(Entry* entry) {
    Shard& shard = *entry->shard;
    std::lock_guard lock(shard.mutex);
    if (entry->state == Entry::State::Evicted)
        --shard.evicting;
    else
        Dequeue(*entry);
    // The open count includes busy and evicted connections, so the record outlasts every entry
    // whose iterator points to it. It goes before the entry, which holds that iterator.
    if (--entry->address->second.open == 0)
        shard.byAddress.erase(entry->address);
    shard.entries.erase(entry->self);
    --count_;
}

std::shared_ptr<Session> SessionRegistry::EvictOne() {
    // Declared outside the locked block: if this were the last reference to a session, dropping it
    // under the locks would run its destructor, whose Leave locks a shard again.
    std::vector<std::shared_ptr<Session>> out;
    {
        AllShards locked(shards_);
        if (EvictFromAll(out)) {
            std::lock_guard lock(evictedMutex_);
            ++evicted_.forCap;
        }
    }
    return out.empty() ? nullptr : std::move(out.front());
}

std::vector<std::shared_ptr<Session>> SessionRegistry::Open() {
    std::vector<std::shared_ptr<Session>> open;
    // Only a hint, read without a lock. The shards are then visited one at a time, so the result
    // is not a picture of a single moment.
    open.reserve(count_.load());
    for (auto& shard : shards_) {
        std::lock_guard lock(shard->mutex);
        for (Entry& entry : shard->entries) {
            if (auto session = entry.session.lock())
                open.push_back(std::move(session));
        }
    }
    return open;
}

SessionRegistry::Evictions SessionRegistry::Evicted() {
    std::lock_guard lock(evictedMutex_);
    return evicted_;
}

}  // namespace service
