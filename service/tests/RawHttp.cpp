/*
 * Speaks HTTP to a server on loopback through a blocking socket, sending bytes unchanged and
 * parsing just enough of the reply for a test to inspect. Received bytes collect in pending_, from
 * which Read takes one reply at a time, so bytes beyond it stay for the next call. Waits for input
 * go through poll with a time limit. A peer that closes during Send raises no error there; the
 * next Read reports status 0 unless a whole reply had still arrived.
 */
#include "service/tests/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

Connection::Connection(unsigned short port, const char* source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    if (source != nullptr) {
        // The port stays zero, so the kernel picks a free one and only the source address is
        // fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
    }
    // Bounds connect and every send: a server that stops reading fails the
    // test that meets it.
    timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
}

Connection::~Connection() {
    if (fd_ >= 0)
        close(fd_);
}

void Connection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // whole test process.
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // On this blocking socket, EAGAIN means that the SO_SNDTIMEO limit has run out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw std::runtime_error("send blocked for 30 s: the server reads nothing");
        if (n <= 0)
            return;  // the peer closed: the read that follows says so
        sent += static_cast<std::size_t>(n);
    }
}

// Appends at most one chunk to pending_. The deadline is a point in time, so repeated calls share
// one budget instead of restarting it. False covers a timeout, the end of the stream and an error
// alike.
bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Clamped at zero because poll takes a negative timeout as waiting for ever; data already
    // there is still picked up after the deadline.
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
        return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

HttpReply Connection::Read(bool head, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(deadline))
            return {};
    }
    HttpReply reply;
    std::string header = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t lineEnd = header.find("\r\n");
    std::string statusLine = header.substr(0, lineEnd);
    // For "HTTP/1.1 200 OK" the text after the first space is "200 OK", and stoi stops at the
    // blank, giving 200.
    reply.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1));
    while (lineEnd != std::string::npos) {
        std::size_t next = header.find("\r\n", lineEnd + 2);
        // On the last line next is npos; the count is then far too large, substr cuts it at the
        // end of the header, and the loop ends.
        std::string line = header.substr(lineEnd + 2, next - lineEnd - 2);
        lineEnd = next;
        std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
    std::size_t length = 0;
    // A reply to HEAD may announce a length without sending a body, and waiting for one would use
    // up the timeout.
    if (!head && reply.headers.count("content-length"))
        length = std::stoul(reply.headers["content-length"]);
    while (pending_.size() < length) {
        if (!Fill(deadline))
            return {};
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return reply;
}

bool Connection::ClosedWithin(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
        // Bytes that arrive before the close are kept for a later Read, and the wait goes on with
        // the time left.
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool Connection::NothingToRead() {
    pollfd p{fd_, POLLIN, 0};
    // poll also reports a closed connection as readable, so this is false once the peer has
    // closed.
    return pending_.empty() && poll(&p, 1, 0) == 0;
}

HttpReply Get(unsigned short port, const std::string& target, const char* source) {
    Connection connection(port, source);
    connection.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return connection.Read();
}

std::string ReportTarget(const std::string& pod, const std::string& title) {
    return "/podcast/loginfo/loginfo.php?pod=" + pod + "&titrenom=" + title;
}
