#include "service/Session.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "service/Listing.h"
#include "service/RateLimiter.h"
#include "service/ReplyHead.h"
#include "service/RequestLog.h"
#include "service/Routes.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kReadChunk = 2048;

// What makes a request's framing unsafe to serve, as RFC 9112 asks a server
// to refuse it; empty when it is sound. Only "chunked" alone says where the
// body ends for every reader; anything else could end the request somewhere
// a front end does not, and what follows would run as another request.
std::string FramingProblem(const http::request<http::empty_body>& request) {
    auto encodings = request.equal_range(http::field::transfer_encoding);
    if (encodings.first != encodings.second) {
        bool chunked = std::next(encodings.first) == encodings.second &&
                       beast::iequals(encodings.first->value(), "chunked");
        if (!chunked || request.version() < 11)
            return "unsupported Transfer-Encoding";
    }
    if (request.version() >= 11) {
        auto hosts = request.equal_range(http::field::host);
        if (hosts.first == hosts.second)
            return "Host is missing";
        if (std::next(hosts.first) != hosts.second)
            return "more than one Host";
    }
    return {};
}

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<SessionRegistry> registry, std::size_t shard)
    : socket_(std::move(socket)),
      registry_(std::move(registry)),
      shard_(shard),
      buffer_(registry_->limits().maxHeaderBytes + kReadChunk) {
    beast::error_code ec;
    peer_ = socket_.remote_endpoint(ec).address().to_string();
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // a read after readiness must never block
}

Session::~Session() {
    if (entry_ != nullptr)
        registry_->Leave(entry_);
}

std::int64_t Session::Now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

void Session::ArmDeadline(std::chrono::milliseconds limit) {
    deadline_.store(
        Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit).count(),
        std::memory_order_relaxed);
}

void Session::Start() {
    std::vector<std::shared_ptr<Session>> evicted;
    entry_ = registry_->Admit(shard_, weak_from_this(), RateKey(peer_), evicted);
    for (auto& other : evicted)
        other->CloseNow();
    if (entry_ == nullptr) {
        // Every open connection is being answered: a client that is
        // refused can try again, one that waits in a queue cannot tell.
        beast::error_code ignored;
        socket_.close(ignored);
        return;
    }
    // The whole first header is due within the read time-out of connecting.
    ArmDeadline(registry_->limits().readTimeout);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Session::ExpireIfDue(std::int64_t now) {
    std::int64_t due = deadline_.load(std::memory_order_relaxed);
    if (due == 0 || due > now)
        return;
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        std::int64_t latest = self->deadline_.load(std::memory_order_relaxed);
        if (latest != 0 && latest <= Now())
            self->CloseSocket();
    });
}

void Session::Close() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        if (self->waiting_)
            self->CloseSocket();
    });
}

void Session::CloseNow() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
}

void Session::CloseSocket() {
    beast::error_code ignored;
    socket_.close(ignored);
}

void Session::WaitForRequest() {
    if (registry_->Stopping())
        return Finish();
    waiting_ = true;
    reading_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(registry_->limits().maxHeaderBytes));
    parser_->eager(false);
    if (buffer_.size() > 0)
        return Parse();  // pipelined
    Read();
}

void Session::Read() {
    std::size_t room = std::min(kReadChunk, buffer_.max_size() - buffer_.size());
    if (room == 0)
        return OnHeader(http::error::header_limit);
    // Readiness first: a read tried at once fails on a kept-alive
    // connection whose next request is not there yet, one wasted system call
    // per request.
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this(), room](beast::error_code ec) {
                           if (ec)
                               return self->Finish();
                           std::size_t n = self->socket_.read_some(self->buffer_.prepare(room), ec);
                           if (ec == asio::error::would_block)
                               return self->Read();
                           if (ec)
                               return self->Finish();
                           self->buffer_.commit(n);
                           self->Parse();
                       });
}

void Session::Parse() {
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec != http::error::need_more)
        return OnHeader(ec);
    if (!reading_) {
        reading_ = true;
        // A later request gets the whole read time-out from its first byte;
        // the first one's deadline runs from the connection's start.
        if (served_ > 0)
            ArmDeadline(registry_->limits().readTimeout);
        if (!registry_->Reading(entry_))
            return Finish();
    }
    Read();
}

void Session::OnHeader(beast::error_code ec) {
    waiting_ = false;
    started_ = std::chrono::steady_clock::now();
    if (!registry_->Busy(entry_))
        return Finish();  // closed to make room while its header came in
    method_ = "-";
    target_.clear();
    if (ec == http::error::header_limit)
        return Refuse(TextReply(431, "request header too large"));
    if (ec)
        return Refuse(TextReply(400, "malformed request"));
    const auto& request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(OriginForm({request.target().data(), request.target().size()}));
    keepAlive_ = request.keep_alive();
    if (std::string problem = FramingProblem(request); !problem.empty())
        return Refuse(TextReply(400, problem));
    Routes& routes = registry_->routes();
    bool hasBody =
        parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
    if (hasBody) {
        // A wrong method or path is named as such whatever the body; the
        // body itself is never read.
        std::optional<Reply> refusal = routes.Refusal(method_, target_);
        return Refuse(refusal ? std::move(*refusal)
                              : TextReply(413, "no request body is accepted"));
    }
    // No time limit while a report waits for its group; the guard keeps the
    // io_context running meanwhile, so a stopping server still answers it.
    ClearDeadline();
    auto work = asio::make_work_guard(socket_.get_executor());
    auto respond = [self = shared_from_this(), work = std::move(work)](Reply reply) mutable {
        asio::dispatch(self->socket_.get_executor(), [self, reply = std::move(reply)]() mutable {
            self->Write(std::move(reply), self->keepAlive_);
        });
        work.reset();
    };
    routes.Handle(method_, target_, peer_, std::move(respond));
}

void Session::Refuse(Reply reply) {
    // Whatever follows the header is not known to be a request of its own.
    Write(std::move(reply), false);
}

void Session::Write(Reply reply, bool keepAlive) {
    ++served_;
    keepAlive =
        keepAlive && !registry_->Stopping() && served_ < registry_->limits().requestsPerConnection;
    status_ = reply.status;
    keepAliveAfter_ = keepAlive;
    ArmDeadline(registry_->limits().readTimeout);
    text_ = std::move(reply.text);
    listing_ = std::move(reply.listing);
    // A listing's body comes straight from the shared snapshot.
    std::string_view body = listing_ ? listing_->Entries(reply.count) : std::string_view(text_);
    std::string_view end = listing_ ? kListingEnd : std::string_view();
    head_.clear();
    AppendReplyHead(head_, reply.status, reply.contentType, body.size() + end.size(), keepAlive,
                    reply.headers);
    if (method_ == "HEAD")
        body = end = {};  // the same header as for GET, without its body
    Send({asio::buffer(head_), asio::buffer(body.data(), body.size()),
          asio::buffer(end.data(), end.size())});
}

void Session::Send(Buffers buffers) {
    // The socket is non-blocking: a reply that fits its buffer is out now,
    // without a round through the io_context.
    beast::error_code ec;
    std::size_t sent = socket_.send(buffers, 0, ec);
    if (ec == asio::error::would_block) {
        sent = 0;
        ec = {};
    }
    if (!ec && sent < asio::buffer_size(buffers)) {
        for (asio::const_buffer& buffer : buffers) {
            std::size_t skip = std::min(sent, buffer.size());
            buffer += skip;
            sent -= skip;
        }
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnWritten(error);
                          });
        return;
    }
    if (buffer_.size() > 0) {
        // A pipelined request follows: its turn is posted, so a long run of
        // them does not nest call upon call.
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), ec] { self->OnWritten(ec); });
        return;
    }
    OnWritten(ec);
}

void Session::OnWritten(beast::error_code ec) {
    LogRequest(method_, target_, status_, std::chrono::steady_clock::now() - started_);
    bool again = !ec && keepAliveAfter_;
    listing_.reset();
    text_.clear();
    if (again) {
        if (!registry_->Idle(entry_))
            return Finish();
        ArmDeadline(registry_->limits().idleTimeout);
        return WaitForRequest();
    }
    if (!ec && status_ >= 400)
        return Linger();
    Finish();
}

// After refusing a request whose rest is still unread: closing now would
// reset the connection and could lose the reply, so read and drop what the
// client still sends until it closes, for one read time-out at most.
void Session::Linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || !registry_->Idle(entry_))
        return Finish();
    ArmDeadline(registry_->limits().readTimeout);
    Drain();
}

void Session::Drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec)
                                    return self->Finish();
                                self->Drain();
                            });
}

void Session::Finish() {
    waiting_ = false;
    ClearDeadline();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    CloseSocket();
}

}  // namespace service
