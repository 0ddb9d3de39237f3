#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace service {

class Routes;
class Session;

// The open connections. Each connection holds it too, so one that outlives
// its server (a handler left on a stopped io_context, destroyed with it)
// still has somewhere to leave.
class SessionRegistry {
public:
    void Register(Session* session, std::weak_ptr<Session> self);
    void Unregister(Session* session);
    std::vector<std::shared_ptr<Session>> Open();
    std::size_t Count() const { return count_.load(); }

private:
    std::mutex mutex_;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
    std::atomic<std::size_t> count_{0};
};

// How often time-outs are checked: a connection is closed at most this long
// after its time is up.
constexpr std::chrono::milliseconds kSweepInterval{100};

// The limits a server holds every connection to.
struct Limits {
    std::size_t maxHeaderBytes = 8192;
    // From the first byte of a request to its last header line, and for
    // writing a reply: a slow client loses its connection after this.
    std::chrono::milliseconds readTimeout{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{30000};
    // How long a stopping server lets its connections finish before it
    // closes them whatever they wait for; never more than readTimeout.
    std::chrono::milliseconds stopGrace{5000};
    std::size_t requestsPerConnection = 1000;
    std::size_t maxConnections = 1000;
    int backlog = 0;  // 0: the largest the system allows
};

// The accept loop and the connections, on Boost.Beast. Binds in the
// constructor, so the port is known before Start (port 0 picks a free one).
// Each io_context is to be run by one thread: connections are spread over
// them in turn and each stays on its own, so no connection needs a strand
// and the threads share no queue.
class Server {
public:
    Server(std::vector<boost::asio::io_context*> contexts,
           const boost::asio::ip::tcp::endpoint& endpoint, const Limits& limits, Routes& routes);
    ~Server();

    boost::asio::ip::tcp::endpoint LocalEndpoint() const;

    // Starts accepting; the io_contexts' threads do the rest.
    void Start();

    // Stops accepting, closes connections that wait for a request and lets
    // the others finish their reply. Once none is left, or after
    // StopGrace(), every remaining connection is closed whatever it waits
    // for and the io_contexts are stopped, so their run() returns in bounded
    // time even if some operation never completes. Any thread.
    void Stop();

    // How long Stop lets connections finish before closing them.
    std::chrono::milliseconds StopGrace() const;

    std::size_t OpenConnections() const { return sessions_->Count(); }

private:
    friend class Session;

    void Accept();
    // Closes connections whose time is up; every kSweepInterval. Once
    // stopping, it also ends the server when its connections are gone or
    // its grace has run out.
    void Sweep();
    // True once nothing is left for the io_contexts to run.
    bool SweepStopping(const std::vector<std::shared_ptr<Session>>& open);
    void StopContexts();

    std::vector<boost::asio::io_context*> contexts_;
    // Keeps every io_context running, even one without a connection yet,
    // until Stop.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> running_;
    std::size_t nextContext_ = 0;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer sweeper_;
    bool sweeping_ = false;  // started; the first context's thread only
    // Set on the first context when Stop takes effect: when the open
    // connections are closed by force, and when the contexts are stopped
    // regardless of what is left.
    std::optional<std::chrono::steady_clock::time_point> closeAllAt_, stopAllAt_;
    Limits limits_;
    Routes& routes_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<SessionRegistry> sessions_ = std::make_shared<SessionRegistry>();
};

// The largest listen backlog the system allows.
int SystemBacklog();

}  // namespace service
