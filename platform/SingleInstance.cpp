#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/detail/InstancePlace.h"

// The exchange, one per connection: the later start sends its command word,
// then a space and the argument if there is one, and shuts down its sending
// side; the end of the stream ends the request. The instance answers one
// line, "ok" or "busy", and closes.

namespace {

constexpr char kOk[] = "ok\n";
constexpr char kBusyReply[] = "busy\n";

constexpr int kAttempts = 3;
constexpr auto kRetryDelay = std::chrono::seconds(1);
// The instance answers from its event loop; one that cannot within this is
// taken as busy.
constexpr int kAnswerTimeoutMs = 3000;
constexpr size_t kMaxRequest = 64 * 1024;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

void Warn(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool SameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

enum class Answer { kDone, kBusy, kNobody };

Answer Ask(const std::string& path, const std::string& request) {
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return Answer::kNobody;
    const timeval timeout{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_un address = Address(path);
    if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No file, or a stale one left by a crash: nobody runs. A full
        // backlog is an instance that is busy.
        return errno == EAGAIN ? Answer::kBusy : Answer::kNobody;
    }
    if (!SameUser(socket.Get())) {
        Warn("ignoring " + path + ": it is served by another user");
        return Answer::kNobody;
    }
    if (!SendAll(socket.Get(), request) || shutdown(socket.Get(), SHUT_WR) != 0)
        return Answer::kBusy;
    std::string reply;
    char buffer[16];
    while (reply.size() < sizeof kBusyReply) {
        const ssize_t n = recv(socket.Get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply == kOk ? Answer::kDone : Answer::kBusy;
}

}  // namespace

bool HandOffToRunningInstance(const InstanceRequest& request) {
    return SendToRunningInstance(request) == HandOff::kDone;
}

HandOff SendToRunningInstance(const InstanceRequest& request) {
    const std::string& path = GetInstancePlace().socketPath;
    if (path.empty())
        return HandOff::kNobody;
    std::string wire = request.command;
    if (!request.argument.empty())
        wire += ' ' + request.argument;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kRetryDelay);
        switch (Ask(path, wire)) {
            case Answer::kDone:
                return HandOff::kDone;
            case Answer::kNobody:
                return HandOff::kNobody;
            case Answer::kBusy:
                break;
        }
    }
    return HandOff::kBusy;
}

struct CInstanceListener::Impl {
    // One later start's connection, read as its bytes arrive so that a slow
    // sender never holds the UI thread. The callbacks own it.
    struct Connection {
        Fd fd;
        std::string request;
        QObject* context = nullptr;  // parent of the notifier and the deadline
        QSocketNotifier* readable = nullptr;
        bool handling = false;
        bool closed = false;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Handler handle;
    Fd lock;
    Fd server;
    std::string socketPath;
    QObject context;  // destroyed first: its notifiers go before their sockets

    bool Listen();
    void Accept();
    void Read(const ConnectionPtr& connection);
    void Finish(const ConnectionPtr& connection, const char* answer);
};

bool CInstanceListener::Impl::Listen() {
    const InstancePlace& place = GetInstancePlace();
    if (place.socketPath.empty())
        return false;
    // Whoever holds the lock owns the socket name, so a socket file found
    // while holding it is stale and can go.
    lock.Reset(open(place.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Get() < 0) {
        Warn("cannot open " + place.lockPath + " (" + std::strerror(errno) + ")");
        return false;
    }
    if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;  // another instance listens, or is about to
    unlink(place.socketPath.c_str());
    server.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_un address = Address(place.socketPath);
    if (server.Get() < 0 ||
        bind(server.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(server.Get(), 8) != 0) {
        Warn("cannot listen on " + place.socketPath + " (" + std::strerror(errno) + ")");
        server.Reset();
        return false;
    }
    socketPath = place.socketPath;
    auto* acceptor = new QSocketNotifier(server.Get(), QSocketNotifier::Read, &context);
    QObject::connect(acceptor, &QSocketNotifier::activated, &context, [this] { Accept(); });
    return true;
}

void CInstanceListener::Impl::Accept() {
    for (;;) {
        Fd fd(accept4(server.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.Get() < 0)
            return;
        if (!SameUser(fd.Get()))
            continue;  // closed unanswered: requests come from this user only
        auto connection = std::make_shared<Connection>();
        connection->fd.Reset(fd.Release());
        connection->context = new QObject(&context);
        connection->readable =
            new QSocketNotifier(connection->fd.Get(), QSocketNotifier::Read, connection->context);
        QObject::connect(connection->readable, &QSocketNotifier::activated, connection->context,
                         [this, connection] { Read(connection); });
        QTimer::singleShot(kAnswerTimeoutMs, connection->context, [this, connection] {
            if (!connection->handling)
                Finish(connection, nullptr);
        });
    }
}

void CInstanceListener::Impl::Read(const ConnectionPtr& connection) {
    if (connection->closed || connection->handling)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(connection->fd.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            connection->request.append(buffer, static_cast<size_t>(n));
            if (connection->request.size() > kMaxRequest)
                return Finish(connection, nullptr);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // more to come
        break;
    }
    // The end of the stream: the request is whole. A broken one is dropped.
    if (connection->request.empty())
        return Finish(connection, nullptr);
    InstanceRequest request;
    const size_t space = connection->request.find(' ');
    request.command = connection->request.substr(0, space);
    if (space != std::string::npos)
        request.argument = connection->request.substr(space + 1);
    // The handler may run an event loop of its own (a message box); this
    // connection is neither read nor timed out meanwhile.
    connection->handling = true;
    connection->readable->setEnabled(false);
    const bool done = handle && handle(request);
    connection->handling = false;
    Finish(connection, done ? kOk : kBusyReply);
}

void CInstanceListener::Impl::Finish(const ConnectionPtr& connection, const char* answer) {
    if (connection->closed)
        return;
    connection->closed = true;
    if (answer != nullptr)
        SendAll(connection->fd.Get(), answer);
    connection->readable->setEnabled(false);
    connection->fd.Reset();
    // Later, since the notifier or the deadline may be what is calling.
    connection->context->deleteLater();
}

CInstanceListener::CInstanceListener(Handler handle) : m_impl(new Impl) {
    m_impl->handle = std::move(handle);
    m_impl->Listen();
}

CInstanceListener::~CInstanceListener() {
    if (!m_impl->socketPath.empty())
        unlink(m_impl->socketPath.c_str());
}

bool CInstanceListener::Listening() const {
    return m_impl->server.Get() >= 0;
}
