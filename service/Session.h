#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "service/SessionRegistry.h"

namespace service {

class ListingSnapshot;
struct Reply;

// One connection: wait for a request, read its header within one deadline,
// hand it to the routes, write the reply, and again while keep-alive
// allows. Everything but the calls marked "any thread" runs on the
// connection's io_context, which one thread runs. It reads nothing of the
// server but the registry both share.
class Session : public std::enable_shared_from_this<Session> {
public:
    // `shard`: its thread's place among the server's threads.
    Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<SessionRegistry> registry,
            std::size_t shard = 0);
    ~Session();

    // Joins the registry, closing what must make room for it, and starts
    // reading; a newcomer with no room is closed at once.
    void Start();

    // Any thread: closes the connection if its wait or write has run out of
    // time.
    void ExpireIfDue(std::int64_t now);
    // Any thread: a connection between requests closes now; one that is
    // answering closes once its reply is out.
    void Close();
    // Any thread: whatever the connection waits for ends with an error, so
    // nothing of it keeps its io_context.
    void CloseNow();

    static std::int64_t Now();

private:
    using Request = boost::beast::http::request_parser<boost::beast::http::empty_body>;
    using Buffers = std::array<boost::asio::const_buffer, 3>;

    void ArmDeadline(std::chrono::milliseconds limit);
    void ClearDeadline() { deadline_.store(0, std::memory_order_relaxed); }

    void WaitForRequest();
    void Read();
    void Parse();
    void OnHeader(boost::beast::error_code ec);
    void Refuse(Reply reply);
    void Write(Reply reply, bool keepAlive);
    // Sends what it can at once and the rest once the socket takes it.
    void Send(Buffers buffers);
    void OnWritten(boost::beast::error_code ec);
    void Linger();
    void Drain();
    void Finish();
    void CloseSocket();

    boost::asio::ip::tcp::socket socket_;
    // When the current wait or write gives up (steady clock ticks; 0: no
    // limit). The server's sweep closes the connection once it has passed.
    std::atomic<std::int64_t> deadline_{0};
    std::shared_ptr<SessionRegistry> registry_;
    std::size_t shard_;
    SessionRegistry::Entry* entry_ = nullptr;  // once admitted
    std::string peer_;
    boost::beast::flat_buffer buffer_;
    std::optional<Request> parser_;
    // The reply being written: its header, and its body's text or listing.
    std::string head_, text_;
    std::shared_ptr<const ListingSnapshot> listing_;
    bool keepAliveAfter_ = false;
    std::string method_, target_;
    unsigned status_ = 0;
    bool keepAlive_ = false;
    bool waiting_ = false;  // for a request: Close ends it at once
    bool reading_ = false;  // part of the header is in
    std::size_t served_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace service
