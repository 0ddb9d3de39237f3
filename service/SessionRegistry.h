#pragma once

#include <atomic>
#include <cstddef>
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
class SessionRegistry {
    using Hook = boost::intrusive::list_member_hook<>;
    struct Address;

public:
    // A connection's place in the registry; only the registry reads it.
    struct Entry {
        enum class State { Waiting, Idle, Busy, Evicted };

        std::weak_ptr<Session> session;
        std::map<std::string, Address>::iterator address;
        State state = State::Waiting;
        std::list<Entry>::iterator self;
        // Linked while Waiting or Idle: into the server's queue of its class
        // and into its address's.
        Hook inQueue, inAddress;
    };

    // `routes` is held by reference: its owner keeps it until every
    // io_context that runs a connection is gone, and destroying a context
    // destroys its handlers without running them.
    SessionRegistry(const Limits& limits, Routes& routes);
    ~SessionRegistry();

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
    // Intrusive, so that a connection's change of state allocates nothing
    // under the lock the serving threads share.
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

    void Enqueue(Entry& entry, bool idle);
    void Dequeue(Entry& entry);
    template <typename List>
    bool EvictFrom(List& idle, List& others, std::vector<std::shared_ptr<Session>>& out);

    const Limits limits_;
    Routes& routes_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    // Declared before the queues, so that they unlink their entries first.
    std::list<Entry> entries_;
    std::map<std::string, Address> byAddress_;
    ServerQueue idle_, others_;
    std::size_t evicting_ = 0;  // chosen, not closed yet
    Evictions evicted_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace service
