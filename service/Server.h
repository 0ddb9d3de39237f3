#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/Limits.h"
#include "service/SessionRegistry.h"

namespace service {

class Routes;
class Session;

// The accept loop and the connections, on Boost.Beast. Binds in the
// constructor, so the port is known before Start (port 0 picks a free one).
// Each io_context is to be run by one thread: connections are spread over
// them in turn and each stays on its own, so no connection needs a strand
// and the threads share no queue.
class Server {
public:
    using Notice = std::function<void(const std::string& line)>;

    Server(std::vector<boost::asio::io_context*> contexts,
           const boost::asio::ip::tcp::endpoint& endpoint, const Limits& limits, Routes& routes);
    ~Server();

    boost::asio::ip::tcp::endpoint LocalEndpoint() const;

    // Where lines for the operator go (connections closed to make room), at
    // most one a second, from the first io_context's thread. Before Start.
    void SetNotice(Notice notice) { notice_ = std::move(notice); }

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
    void Accept();
    // After a failed accept: out of descriptors, a waiting connection makes
    // room; a moment's pause keeps a lasting failure from spinning.
    void AcceptAfterError(const boost::system::error_code& ec);
    // Closes connections whose time is up; every kSweepInterval. Once
    // stopping, it also ends the server when its connections are gone or
    // its grace has run out.
    void Sweep();
    // True once nothing is left for the io_contexts to run.
    bool SweepStopping(const std::vector<std::shared_ptr<Session>>& open);
    void StopContexts();
    void NoteEvictions();

    std::vector<boost::asio::io_context*> contexts_;
    // Keeps every io_context running, even one without a connection yet,
    // until Stop.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> running_;
    std::size_t nextContext_ = 0;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer sweeper_, acceptPause_;
    bool sweeping_ = false;  // started; the first context's thread only
    // Set on the first context when Stop takes effect: when the open
    // connections are closed by force, and when the contexts are stopped
    // regardless of what is left.
    std::optional<std::chrono::steady_clock::time_point> closeAllAt_, stopAllAt_;
    Notice notice_;
    SessionRegistry::Evictions noted_;
    std::chrono::steady_clock::time_point notedAt_{};
    std::shared_ptr<SessionRegistry> sessions_;
};

// The largest listen backlog the system allows.
int SystemBacklog();

}  // namespace service
