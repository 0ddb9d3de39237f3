#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
class SessionRegistry {
public:
    struct Entry;

private:
    using Queue = std::list<Entry*>;

public:
    // A connection's place in the registry; only the registry reads it.
    struct Entry {
        enum class State { Waiting, Idle, Busy, Evicted };

        std::weak_ptr<Session> session;
        std::string address;
        State state = State::Waiting;
        std::list<Entry>::iterator self;
        // Where the entry is queued while Waiting or Idle.
        Queue* queue = nullptr;
        Queue::iterator inQueue;
        Queue* local = nullptr;
        Queue::iterator inLocal;
    };

    // `routes` is held by reference: its owner keeps it until every
    // io_context that runs a connection is gone, and destroying a context
    // destroys its handlers without running them.
    SessionRegistry(const Limits& limits, Routes& routes);

    const Limits& limits() const { return limits_; }
    Routes& routes() const { return routes_; }
    bool Stopping() const { return stopping_.load(); }
    void SetStopping() { stopping_ = true; }

    // Takes in a new connection from `address` (its rate key), choosing in
    // `evicted` the ones to close to make room; nullptr when every open
    // connection is busy and the cap is reached, and the newcomer must go.
    Entry* Admit(std::weak_ptr<Session> session, const std::string& address,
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
    struct Waiting {
        Queue idle, others;
        std::size_t size() const { return idle.size() + others.size(); }
    };

    void Enqueue(Entry& entry, bool idle);
    void Dequeue(Entry& entry);
    bool EvictFrom(Queue& idle, Queue& others, std::vector<std::shared_ptr<Session>>& out);

    const Limits limits_;
    Routes& routes_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::list<Entry> entries_;
    Queue idle_, others_;
    std::unordered_map<std::string, Waiting> byAddress_;
    std::size_t evicting_ = 0;  // chosen, not closed yet
    Evictions evicted_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace service
