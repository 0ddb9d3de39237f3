#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace service {

class Routes;
class Session;

// The limits a server holds every connection to.
struct Limits {
    std::size_t maxHeaderBytes = 8192;
    // From the first byte of a request to its last header line, and for
    // writing a reply: a slow client loses its connection after this.
    std::chrono::milliseconds readTimeout{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout{30000};
    std::size_t requestsPerConnection = 1000;
    std::size_t maxConnections = 1000;
    int backlog = 0;  // 0: the largest the system allows
};

// The accept loop and the connections, on Boost.Beast. Binds in the
// constructor, so the port is known before Run (port 0 picks a free one).
class Server {
public:
    Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
           const Limits& limits, Routes& routes);
    ~Server();

    boost::asio::ip::tcp::endpoint LocalEndpoint() const;

    // Starts accepting; the io_context's threads do the rest.
    void Start();

    // Stops accepting, closes connections that wait for a request and lets
    // the others finish their reply. The io_context then runs out of work.
    // Any thread.
    void Stop();

    std::size_t OpenConnections() const { return open_.load(); }

private:
    friend class Session;

    void Accept();
    void Register(Session* session, std::weak_ptr<Session> self);
    void Unregister(Session* session);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Limits limits_;
    Routes& routes_;
    std::atomic<std::size_t> open_{0};
    std::atomic<bool> stopping_{false};
    std::mutex sessionsMutex_;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

// The largest listen backlog the system allows.
int SystemBacklog();

}  // namespace service
