#include "service/Server.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "service/ReplyBody.h"
#include "service/RequestLog.h"
#include "service/Routes.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int SystemBacklog() {
    std::ifstream file("/proc/sys/net/core/somaxconn");
    int value = 0;
    if (file >> value && value > 0)
        return value;
    return asio::socket_base::max_listen_connections;
}

// One connection: wait for a request (idle time-out), read its header (read
// time-out), hand it to the routes, write the reply, and again while
// keep-alive allows. Everything runs on the connection's io_context, which
// one thread runs.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server)
        : socket_(std::move(socket)),
          server_(server),
          registry_(server.sessions_),
          limits_(server.limits_) {
        beast::error_code ec;
        peer_ = socket_.remote_endpoint(ec).address().to_string();
        socket_.set_option(tcp::no_delay(true), ec);
    }

    ~Session() { registry_->Unregister(this); }

    void Start() {
        registry_->Register(this, weak_from_this());
        asio::dispatch(socket_.get_executor(),
                       [self = shared_from_this()] { self->WaitForRequest(); });
    }

    // From Server's sweep, any thread: closes the connection if its wait or
    // write has run out of time.
    void ExpireIfDue(std::int64_t now) {
        std::int64_t due = deadline_.load(std::memory_order_relaxed);
        if (due == 0 || due > now)
            return;
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            std::int64_t latest = self->deadline_.load(std::memory_order_relaxed);
            if (latest != 0 && latest <= Now()) {
                beast::error_code ignored;
                self->socket_.close(ignored);
            }
        });
    }

    static std::int64_t Now() {
        return std::chrono::steady_clock::now().time_since_epoch().count();
    }

    // From Server::Stop: a connection between requests closes now; one that
    // is answering closes once its reply is out.
    void Close() {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            if (self->waiting_) {
                beast::error_code ignored;
                self->socket_.close(ignored);
            }
        });
    }

    // From Server::Stop once its grace is over: whatever the connection
    // waits for ends with an error, so nothing of it keeps its io_context.
    void CloseNow() {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    using Response = http::response<ReplyBody>;

    // A plain store rather than a timer per operation: arming a timer for
    // every read and write costs the serving threads more than the reads.
    void ArmDeadline(std::chrono::milliseconds limit) {
        deadline_.store(
            Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit).count(),
            std::memory_order_relaxed);
    }
    void ClearDeadline() { deadline_.store(0, std::memory_order_relaxed); }

    void WaitForRequest() {
        if (server_.stopping_) {
            Finish();
            return;
        }
        waiting_ = true;
        if (buffer_.size() > 0) {
            ReadHeader();
            return;
        }
        ArmDeadline(served_ == 0 ? limits_.readTimeout : limits_.idleTimeout);
        socket_.async_read_some(buffer_.prepare(2048),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec)
                                        return self->Finish();
                                    self->buffer_.commit(n);
                                    self->ReadHeader();
                                });
    }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHeaderBytes));
        ArmDeadline(limits_.readTimeout);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        waiting_ = false;
        started_ = std::chrono::steady_clock::now();
        if (ec == http::error::header_limit) {
            method_ = "-";
            target_.clear();
            return Write(TextReply(431, "request header too large"), false);
        }
        if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::bad_descriptor)
            return Finish();
        if (ec) {
            method_ = "-";
            target_.clear();
            return Write(TextReply(400, "malformed request"), false);
        }
        const auto& request = parser_->get();
        method_ = std::string(request.method_string());
        target_ = std::string(request.target());
        keepAlive_ = request.keep_alive();
        bool hasBody =
            parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
        if (hasBody)
            return Write(TextReply(413, "no request body is accepted"), false);
        // No time limit while a report waits for its group; the guard keeps
        // the io_context running meanwhile, so a stopping server still
        // answers it.
        ClearDeadline();
        auto work = asio::make_work_guard(socket_.get_executor());
        auto respond = [self = shared_from_this(), work = std::move(work)](Reply reply) mutable {
            asio::dispatch(self->socket_.get_executor(),
                           [self, reply = std::move(reply)]() mutable {
                               self->Write(std::move(reply), self->keepAlive_);
                           });
            work.reset();
        };
        server_.routes_.Handle(method_, target_, peer_, std::move(respond));
    }

    void Write(Reply reply, bool keepAlive) {
        ++served_;
        keepAlive = keepAlive && !server_.stopping_ && served_ < limits_.requestsPerConnection;
        status_ = reply.status;
        response_.emplace();
        Response& res = *response_;
        res.result(reply.status);
        res.version(11);
        res.set(http::field::server, "quillon-directory");
        res.set(http::field::content_type, reply.contentType);
        for (auto& [name, value] : reply.headers)
            res.set(name, value);
        res.body().text = std::move(reply.text);
        res.body().listing = std::move(reply.listing);
        res.body().count = reply.count;
        res.keep_alive(keepAlive);
        res.prepare_payload();
        if (method_ == "HEAD") {
            // The same header as for GET, without its body.
            res.body() = {};
        }
        ArmDeadline(limits_.readTimeout);
        http::async_write(socket_, res,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->OnWritten(ec);
                          });
    }

    void OnWritten(beast::error_code ec) {
        LogRequest(method_, target_, status_, std::chrono::steady_clock::now() - started_);
        bool again = !ec && response_->keep_alive();
        response_.reset();
        if (again)
            return WaitForRequest();
        if (!ec && status_ >= 400)
            return Linger();
        Finish();
    }

    // After refusing a request whose rest is still unread: closing now would
    // reset the connection and could lose the reply, so read and drop what
    // the client still sends until it closes, for one read time-out at most.
    void Linger() {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec)
            return Finish();
        ArmDeadline(limits_.readTimeout);
        Drain();
    }

    void Drain() {
        buffer_.clear();
        socket_.async_read_some(buffer_.prepare(2048),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec)
                                        return self->Finish();
                                    self->Drain();
                                });
    }

    void Finish() {
        waiting_ = false;
        ClearDeadline();
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        socket_.close(ec);
    }

    tcp::socket socket_;
    // When the current wait or write gives up (steady clock ticks; 0: no
    // limit). Server's sweep closes the connection once it has passed.
    std::atomic<std::int64_t> deadline_{0};
    Server& server_;
    std::shared_ptr<SessionRegistry> registry_;
    const Limits& limits_;
    std::string peer_;
    beast::flat_buffer buffer_{limits_.maxHeaderBytes + 2048};
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<Response> response_;
    std::string method_, target_;
    unsigned status_ = 0;
    bool keepAlive_ = false;
    bool waiting_ = false;
    std::size_t served_ = 0;
    std::chrono::steady_clock::time_point started_;
};

Server::Server(std::vector<asio::io_context*> contexts, const tcp::endpoint& endpoint,
               const Limits& limits, Routes& routes)
    : contexts_(std::move(contexts)),
      acceptor_(*contexts_.front()),
      sweeper_(*contexts_.front()),
      limits_(limits),
      routes_(routes) {
    for (asio::io_context* context : contexts_)
        running_.push_back(asio::make_work_guard(*context));
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(limits_.backlog > 0 ? limits_.backlog : SystemBacklog());
}

Server::~Server() = default;

tcp::endpoint Server::LocalEndpoint() const {
    return acceptor_.local_endpoint();
}

void Server::Start() {
    asio::dispatch(acceptor_.get_executor(), [this] {
        Accept();
        if (!sweeping_)
            Sweep();
    });
}

std::chrono::milliseconds Server::StopGrace() const {
    // Never longer than a slow client would be given anyway.
    return std::min(limits_.stopGrace, limits_.readTimeout);
}

void Server::Sweep() {
    std::vector<std::shared_ptr<Session>> open = sessions_->Open();
    std::int64_t now = Session::Now();
    for (auto& session : open)
        session->ExpireIfDue(now);
    if (stopping_ && closeAllAt_ && SweepStopping(open)) {
        sweeping_ = false;
        return;
    }
    sweeping_ = true;
    sweeper_.expires_after(kSweepInterval);
    sweeper_.async_wait([this](beast::error_code ec) {
        if (!ec)
            Sweep();
    });
}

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

std::vector<std::shared_ptr<Session>> SessionRegistry::Open() {
    std::vector<std::shared_ptr<Session>> open;
    std::lock_guard lock(mutex_);
    open.reserve(sessions_.size());
    for (auto& [raw, weak] : sessions_) {
        if (auto session = weak.lock())
            open.push_back(std::move(session));
    }
    return open;
}

void Server::Accept() {
    asio::io_context& context = *contexts_[nextContext_++ % contexts_.size()];
    acceptor_.async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!ec) {
            // Over the limit a connection is closed at once: a client that is
            // refused can try again, one that waits in a queue cannot tell.
            if (sessions_->Count() >= limits_.maxConnections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Session>(std::move(socket), *this)->Start();
            }
        }
        Accept();
    });
}

void Server::Stop() {
    stopping_ = true;
    asio::dispatch(acceptor_.get_executor(), [this] {
        if (closeAllAt_)
            return;
        beast::error_code ignored;
        acceptor_.close(ignored);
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

void SessionRegistry::Register(Session* session, std::weak_ptr<Session> self) {
    std::lock_guard lock(mutex_);
    sessions_.emplace(session, std::move(self));
    ++count_;
}

void SessionRegistry::Unregister(Session* session) {
    std::lock_guard lock(mutex_);
    if (sessions_.erase(session))
        --count_;
}

}  // namespace service
