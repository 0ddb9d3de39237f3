// A loopback HTTP server for the download benchmark: GET /body?size=N answers
// N bytes of a fixed pattern with a Content-Length. It binds 127.0.0.1 on a
// free port, prints the port on stdout and serves until it is killed or its
// time limit runs out:
//   bench_server [SECONDS]          (default 900)
//
// Raw sockets rather than an HTTP library: the server must never be the
// bottleneck, so the body goes out in large writes from one prebuilt buffer,
// and every client it serves sees the same cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/Pattern.h"

namespace {

// Big enough that a write rarely leaves the socket buffer idle, small
// enough to stay in cache-friendly territory.
constexpr std::size_t kChunk = 1 << 20;

std::vector<unsigned char> g_pattern;

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The request head, up to the blank line; empty when the client went away.
std::string ReadHead(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 64 * 1024)
            return {};
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

void Answer(int fd, const char* status, std::uint64_t length) {
    char head[256];
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: %llu\r\nConnection: close\r\n\r\n",
                                status, static_cast<unsigned long long>(length));
    WriteAll(fd, head, static_cast<std::size_t>(n));
}

void Serve(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string head = ReadHead(fd);
    constexpr char kPrefix[] = "GET /body?size=";
    if (head.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
        if (!head.empty())
            Answer(fd, "404 Not Found", 0);
        ::close(fd);
        return;
    }
    const std::uint64_t size = std::strtoull(head.c_str() + sizeof kPrefix - 1, nullptr, 10);
    Answer(fd, "200 OK", size);
    // The buffer holds one period more than a chunk, so any offset into the
    // pattern starts a full chunk.
    std::uint64_t sent = 0;
    while (sent < size) {
        const std::size_t offset = static_cast<std::size_t>(sent % kPatternPeriod);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - sent, kChunk));
        if (!WriteAll(fd, g_pattern.data() + offset, count))
            break;
        sent += count;
    }
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so the last bytes are not reset away.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const long limit = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 900;
    g_pattern.resize(kChunk + kPatternPeriod);
    FillPattern(g_pattern.data(), g_pattern.size(), 0);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("socket");
        return 1;
    }
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fflush(stdout);

    // A forgotten server must not outlive the run that started it.
    std::thread([limit] {
        std::this_thread::sleep_for(std::chrono::seconds(limit));
        std::_Exit(0);
    }).detach();

    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            std::perror("accept");
            return 1;
        }
        std::thread(Serve, client).detach();
    }
}
