#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "service/Limits.h"

namespace service {

class Routes;
class Session;

// What a server shares with its connections: its limits, its routes, whether
// it stops, and which connections are open and how long each has waited for
// a request. Every connection holds it, so one that outlives its server (a
// handler left on a stopped io_context, destroyed with it) reads nothing of
// the server itself.
//
// Connections without a complete request are kept in the order they began
// to wait, in two classes: idle ones (kept alive after a reply, or draining
// after a refusal) and the others (new, or reading a header). Room is made
// from the oldest idle one first, then the oldest other; a connection whose
// request is being answered is never closed for room.
//
// The connections are kept in shards, one per serving thread: a change of
// state, several per request, locks only its own shard, which other threads
// take only when connections come and go or are swept. Admitting one locks
// them all and compares the heads of their queues by the time each joined.
class SessionRegistry {
    using Hook = boost::intrusive::list_member_hook<>;
    struct Address;
    struct Shard;

public:
    // A connection's place in the registry; only the registry reads it.
    struct Entry {
        enum class State { Waiting, Idle, Busy, Evicted };

        std::weak_ptr<Session> session;
        Shard* shard = nullptr;
        std::map<std::string, Address>::iterator address;  // in its shard
        State state = State::Waiting;
        std::int64_t since = 0;  // steady clock ticks, when it joined its queue
        std::list<Entry>::iterator self;
        // Linked while Waiting or Idle: into its shard's queue of its class
        // and into its address's.
        Hook inQueue, inAddress;
    };

    // `routes` is held by reference: its owner keeps it until every
    // io_context that runs a connection is gone, and destroying a context
    // destroys its handlers without running them.
    SessionRegistry(const Limits& limits, Routes& routes, std::size_t shards = 1);
    ~SessionRegistry();

    const Limits& limits() const { return limits_; }
    Routes& routes() const { return routes_; }
    bool Stopping() const { return stopping_.load(); }
    void SetStopping() { stopping_ = true; }

    // Takes in a new connection from `address` (its rate key) into `shard`
    // (its thread's, wrapped to the count), choosing in `evicted` the ones
    // to close to make room; nullptr when every open connection is busy and
    // the cap is reached, and the newcomer must go.
    Entry* Admit(std::size_t shard, std::weak_ptr<Session> session, const std::string& address,
                 std::vector<std::shared_ptr<Session>>& evicted);

    // The connection's own thread reports its progress; each returns false
    // once the connection has been chosen to make room, and it must close.
    bool Idle(Entry* entry);     // waits for a request with nothing of it yet
    bool Reading(Entry* entry);  // has part of a request header
    bool Busy(Entry* entry);     // has a whole header: not to be closed for room
    void Leave(Entry* entry);

    // Chooses the connection to close to free a descriptor; none when every
    // open one is busy.
    std::shared_ptr<Session> EvictOne();

    std::vector<std::shared_ptr<Session>> Open();
    std::size_t Count() const { return count_.load(); }

    // Connections closed to make room since the start, and the address of
    // the latest closed for its address's cap.
    struct Evictions {
        std::size_t forCap = 0, forAddress = 0, refused = 0;
        std::string lastAddress;
    };
    Evictions Evicted();

private:
    // Intrusive, so that a connection's change of state allocates nothing
    // under its shard's lock.
    template <Hook Entry::*member>
    using Queue = boost::intrusive::list<Entry, boost::intrusive::member_hook<Entry, Hook, member>,
                                         boost::intrusive::constant_time_size<true>>;
    using ServerQueue = Queue<&Entry::inQueue>;
    using AddressQueue = Queue<&Entry::inAddress>;

    struct Address {
        AddressQueue idle, others;
        std::size_t open = 0;  // kept while any connection from it is
        std::size_t Waiting() const { return idle.size() + others.size(); }
    };

    // Aligned so that no two shards share a cache line.
    struct alignas(64) Shard {
        std::mutex mutex;
        // Declared before the queues, so that they unlink their entries first.
        std::list<Entry> entries;
        std::map<std::string, Address> byAddress;
        ServerQueue idle, others;
        std::size_t evicting = 0;  // chosen, not closed yet
    };

    // Every shard's lock, taken in their order.
    class AllShards {
    public:
        explicit AllShards(std::vector<std::unique_ptr<Shard>>& shards);

    private:
        std::vector<std::unique_lock<std::mutex>> locks_;
    };

    static void Enqueue(Entry& entry, bool idle);
    static void Dequeue(Entry& entry);

    // With every shard locked:
    // the entry at the head of the oldest of the queues `queueOf` gives for
    // each shard (nullptr for none), or nullptr when they are all empty;
    template <typename QueueOf>
    Entry* Oldest(QueueOf queueOf);
    // marks `entry` chosen and adds its session to `out`; false for nullptr;
    bool Evict(Entry* entry, std::vector<std::shared_ptr<Session>>& out);
    // the oldest idle connection, else the oldest other, of the server or
    // of one address;
    bool EvictFromAll(std::vector<std::shared_ptr<Session>>& out);
    bool EvictFrom(const std::string& address, std::vector<std::shared_ptr<Session>>& out);
    std::size_t WaitingFrom(const std::string& address);
    // the open connections not chosen to close.
    std::size_t Staying();

    const Limits limits_;
    Routes& routes_;
    std::atomic<bool> stopping_{false};

    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<std::size_t> count_{0};

    std::mutex evictedMutex_;
    Evictions evicted_;
};

}  // namespace service
