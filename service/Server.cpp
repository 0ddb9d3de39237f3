/*
 * Accepts TCP connections on the first io_context and spreads the sessions over all contexts in
 * turn. The constructor already binds and listens, but connections are taken only after Start. Two
 * loops then re-arm themselves: Accept, with a pause after errors, and Sweep, which expires
 * sessions, reports evictions and, after Stop, carries the shutdown through to stopping the
 * contexts. Start and Stop dispatch to the acceptor's executor, where both loops run, so the
 * timers and deadlines need no lock.
 */
#include "service/Server.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>

#include "service/Session.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Falls back to the library's constant where the file is absent, unreadable or not a positive
// number.
int SystemBacklog() {
    std::ifstream file("/proc/sys/net/core/somaxconn");
    int value = 0;
    if (file >> value && value > 0)
        return value;
    return asio::socket_base::max_listen_connections;
}

// `contexts` must not be empty: the acceptor and both timers live on the first. Failing to open,
// bind or listen throws.
Server::Server(std::vector<asio::io_context*> contexts, const tcp::endpoint& endpoint,
               const Limits& limits, Routes& routes)
    : contexts_(std::move(contexts)),
      acceptor_(*contexts_.front()),
      sweeper_(*contexts_.front()),
      acceptPause_(*contexts_.front()),
      sessions_(std::make_shared<SessionRegistry>(limits, routes, contexts_.size())) {
    // The guards keep each context's run() from returning while it has no connection to serve;
    // Stop releases them.
    for (asio::io_context* context : contexts_)
        running_.push_back(asio::make_work_guard(*context));
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(limits.backlog > 0 ? limits.backlog : SystemBacklog());
}

Server::~Server() = default;

tcp::endpoint Server::LocalEndpoint() const {
    return acceptor_.local_endpoint();
}

// The check on sweeping_ keeps a second call from starting another chain of sweeps.
void Server::Start() {
    asio::dispatch(acceptor_.get_executor(), [this] {
        Accept();
        if (!sweeping_)
            Sweep();
    });
}

std::chrono::milliseconds Server::StopGrace() const {
    // Never longer than a slow client would be given anyway.
    const Limits& limits = sessions_->limits();
    return std::min(limits.stopGrace, limits.readTimeout);
}

void Server::Accept() {
    // With 3 contexts the shards go 0, 1, 2, 0. The socket belongs to the chosen context, though
    // this handler runs on the acceptor's.
    std::size_t shard = nextContext_++ % contexts_.size();
    acceptor_.async_accept(
        *contexts_[shard], [this, shard](boost::system::error_code ec, tcp::socket socket) {
            // The second test catches an accept that had completed just before Stop closed the
            // acceptor; its socket closes as it is dropped.
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (ec)
                return AcceptAfterError(ec);
            std::make_shared<Session>(std::move(socket), sessions_, shard)->Start();
            Accept();
        });
}

// Out of descriptors or memory, closing one session makes room for the next. The pause is needed
// because the connection still pending would make an immediate accept fail again, in a busy loop.
void Server::AcceptAfterError(const boost::system::error_code& ec) {
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
        if (auto session = sessions_->EvictOne())
            session->CloseNow();
    }
    acceptPause_.expires_after(kSweepInterval / 10);
    acceptPause_.async_wait([this](boost::system::error_code waited) {
        if (!waited && acceptor_.is_open())
            Accept();
    });
}

void Server::Sweep() {
    std::vector<std::shared_ptr<Session>> open = sessions_->Open();
    std::int64_t now = Session::Now();
    for (auto& session : open)
        session->ExpireIfDue(now);
    NoteEvictions();
    // Stop sets the stopping flag before its dispatched part sets the deadlines. A sweep in
    // between must not enter SweepStopping, which dereferences them.
    if (sessions_->Stopping() && closeAllAt_ && SweepStopping(open)) {
        sweeping_ = false;
        return;
    }
    sweeping_ = true;
    sweeper_.expires_after(kSweepInterval);
    sweeper_.async_wait([this](boost::system::error_code ec) {
        if (!ec)
            Sweep();
    });
}

// The registry's counters only grow, so a notice shows the difference from the last one: 12
// evicted with 9 noted reports 3. Within a second of a notice nothing is said and noted_ stays
// put, so those evictions are counted in a later one.
void Server::NoteEvictions() {
    auto now = std::chrono::steady_clock::now();
    if (!notice_ || now - notedAt_ < std::chrono::seconds(1))
        return;
    SessionRegistry::Evictions evicted = sessions_->Evicted();
    std::size_t forCap = evicted.forCap - noted_.forCap;
    std::size_t forAddress = evicted.forAddress - noted_.forAddress;
    std::size_t refused = evicted.refused - noted_.refused;
    if (forCap + forAddress + refused == 0)
        return;
    const Limits& limits = sessions_->limits();
    std::string line;
    auto clause = [&line](const std::string& text) { line += (line.empty() ? "" : "; ") + text; };
    if (forCap + forAddress > 0) {
        line = "closed connections that waited without a request, to make room:";
        if (forCap > 0)
            line += " " + std::to_string(forCap) + " at the connection cap (" +
                    std::to_string(limits.maxConnections) + ")";
        if (forAddress > 0)
            line += std::string(forCap > 0 ? ", " : " ") + std::to_string(forAddress) +
                    " past the cap of " + std::to_string(limits.maxWaitingPerAddress) +
                    " waiting per address (latest: " + evicted.lastAddress + ")";
    }
    if (refused > 0)
        clause("refused " + std::to_string(refused) +
               " new connections: every open one was being answered");
    notice_(line);
    // Moved from only now, since the line above used its lastAddress.
    noted_ = std::move(evicted);
    notedAt_ = now;
}

// Until closeAllAt_ sessions may finish by themselves; from then on each sweep cuts those left; at
// stopAllAt_, or as soon as none is open, the contexts stop. True ends the sweeping.
bool Server::SweepStopping(const std::vector<std::shared_ptr<Session>>& open) {
    auto now = std::chrono::steady_clock::now();
    if (!open.empty() && now < *stopAllAt_) {
        if (now >= *closeAllAt_) {
            for (auto& session : open)
                session->CloseNow();
        }
        return false;
    }
    // Stopping rather than waiting for the contexts to run dry: a handler
    // or an operation that outlives its connection must not hold a thread.
    StopContexts();
    return true;
}

void Server::StopContexts() {
    for (asio::io_context* context : contexts_)
        context->stop();
}

void Server::Stop() {
    sessions_->SetStopping();
    asio::dispatch(acceptor_.get_executor(), [this] {
        // A repeated Stop must not push the deadlines back.
        if (closeAllAt_)
            return;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        acceptPause_.cancel();
        // From here a context may run dry and return by itself.
        for (auto& guard : running_)
            guard.reset();
        closeAllAt_ = std::chrono::steady_clock::now() + StopGrace();
        // Closed connections get a moment to unwind before the contexts stop.
        stopAllAt_ = *closeAllAt_ + 10 * kSweepInterval;
        // Sweeping at once: a server without connections is done now.
        sweeper_.cancel();
        Sweep();
    });
    // Closed outside the lock: dropping the last reference unregisters.
    for (auto& session : sessions_->Open())
        session->Close();
}

}  // namespace service
