// The least a server pays for the ingestion benchmark's closed loop: the
// loop's store work (LoopStore) behind a bare HTTP path. Each network thread
// has its own epoll and listening socket (SO_REUSEPORT) and queues the
// reports it reads; one committer commits whatever is queued as one group,
// answers nothing before that commit is durable, and hands each thread its
// answers at once through an eventfd; a thread of its own folds the feeds
// in, as the service's does. No log, no listing, no limits; the request's
// query is decoded with the service's own parser, and nothing else of it
// is read.
//   bench_bare_ingest DB THREADS
// Prints "listening on 127.0.0.1:PORT" on stderr once it serves.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/Query.h"
#include "service/bench/LoopStore.h"

namespace {

using bench::LoopStore;

// Content-Length counts "recorded" and its newline, so it must change with the body.
constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n\r\n"
    "recorded\n";

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The report a request line names, decoded as the service decodes it.
LoopStore::Report ReportOf(std::string_view line) {
    // For "GET /a?pod=x HTTP/1.1" this gives 4, and the target ends before the next space. Without
    // a space, npos + 1 wraps to 0 and the whole line is the target.
    std::size_t from = line.find(' ') + 1;
    std::string_view target = line.substr(from, line.find(' ', from) - from);
    service::QueryResult parsed = service::ParseQuery(service::SplitTarget(target).query, 4096);
    const std::string* url = parsed.query.Find("pod");
    const std::string* title = parsed.query.Find("titrenom");
    // A missing parameter becomes an empty string, and the time is the moment of parsing in whole
    // seconds.
    return {url ? *url : std::string(), title ? *title : std::string(),
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count()};
}

// One network thread's descriptors and its inbox. The mutex guards only `answers`, which the
// committer fills and the thread empties.
struct Worker {
    int epoll = -1;
    int listener = -1;
    int wake = -1;  // eventfd: answers are waiting
    std::mutex mutex;
    std::vector<int> answers;  // connections owed one answer each, in order
};

// Reports go from Read through the shared queue to Commit, and their answers return through the
// owning worker's inbox. Rows for the feeds table go on from Commit to Fold. Each hand-over has
// its own mutex, no two of them are held together, and none is held during store work.
class BareServer {
public:
    BareServer(const std::string& db, int threads) : store_(db) {
        std::uint16_t port = 0;
        // The first worker binds port 0 and gets a port from the kernel; passing that port on
        // makes the others share it.
        for (int i = 0; i < threads; ++i)
            port = AddWorker(port);
        std::fprintf(stderr, "listening on 127.0.0.1:%u\n", port);
    }

    // Does not return: the calling thread becomes the committer, so the threads started here are
    // never joined.
    void Run() {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < workers_.size(); ++i)
            threads.emplace_back([this, i] { Serve(i); });
        threads.emplace_back([this] { Fold(); });
        Commit();
    }

private:
    // Says who is owed the answer for the report at the same index in `queuedReports_`. Both
    // vectors must be filled and swapped under one lock, or an answer could go out before its
    // report is committed.
    struct Queued {
        int fd;
        std::size_t worker;
    };
    // Lives in the map of one Serve thread and is touched by that thread alone, so it needs no
    // lock.
    struct Connection {
        std::string input;
        int owed = 0;  // reports read and not yet answered
        bool ended = false;
    };

    std::uint16_t AddWorker(std::uint16_t port) {
        auto worker = std::make_unique<Worker>();
        worker->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int on = 1;
        // Must be set before bind, and on the first socket too, or the later workers could not
        // bind the same port.
        setsockopt(worker->listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        socklen_t length = sizeof address;
        if (bind(worker->listener, generic, length) != 0 ||
            getsockname(worker->listener, generic, &length) != 0 ||
            listen(worker->listener, 4096) != 0)
            Fail("bench_bare_ingest: listen");
        worker->epoll = epoll_create1(0);
        worker->wake = eventfd(0, EFD_NONBLOCK);
        // The listener and the eventfd are level-triggered, so anything left pending on them is
        // reported again by the next epoll_wait.
        Watch(*worker, worker->listener, EPOLLIN);
        Watch(*worker, worker->wake, EPOLLIN);
        workers_.push_back(std::move(worker));
        return ntohs(address.sin_port);
    }

    static void Watch(Worker& worker, int fd, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (epoll_ctl(worker.epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            Fail("bench_bare_ingest: epoll_ctl");
    }

    void Serve(std::size_t index) {
        Worker& worker = *workers_[index];
        std::unordered_map<int, Connection> connections;
        std::vector<int> answers;
        epoll_event events[64];
        for (;;) {
            // On an error such as an interrupted wait `ready` is -1, the inner loop does not run
            // and the wait starts over.
            int ready = epoll_wait(worker.epoll, events, 64, -1);
            for (int i = 0; i < ready; ++i) {
                int fd = events[i].data.fd;
                if (fd == worker.listener)
                    Accept(worker);
                else if (fd == worker.wake)
                    Answer(worker, connections, answers);
                else
                    Read(fd, index, connections);
            }
        }
    }

    static void Accept(Worker& worker) {
        for (;;) {
            int fd = accept4(worker.listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            int on = 1;
            // Answers are small; without this Nagle's algorithm could hold one back while an
            // earlier one is unacknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Edge-triggered, so Read has to empty the socket each time: bytes it left behind
            // would raise no new event by themselves.
            Watch(worker, fd, EPOLLIN | EPOLLET);
        }
    }

    void Read(int fd, std::size_t index, std::unordered_map<int, Connection>& connections) {
        Connection& connection = connections[fd];
        char buffer[4096];
        for (;;) {
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                connection.input.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // EAGAIN means the socket is drained for now. End of stream and any other error end
            // the connection, but requests already buffered are still parsed and queued below.
            if (got == 0 || errno != EAGAIN)
                connection.ended = true;
            break;
        }
        std::vector<LoopStore::Report> reports;
        std::size_t end;
        // One read may bring several pipelined requests or part of one. Each complete head yields
        // a report, and an incomplete tail stays in `input` for the next call. `line` points into
        // `input`, so the report has to hold its own copies before the erase.
        while ((end = connection.input.find("\r\n\r\n")) != std::string::npos) {
            std::string_view line(connection.input.data(), connection.input.find("\r\n"));
            reports.push_back(ReportOf(line));
            connection.input.erase(0, end + 4);
        }
        connection.owed += static_cast<int>(reports.size());
        if (!reports.empty()) {
            std::lock_guard lock(queueMutex_);
            bool wasEmpty = queuedReports_.empty();
            for (LoopStore::Report& report : reports) {
                queuedReports_.push_back(std::move(report));
                queued_.push_back({fd, index});
            }
            // A queue that was not empty has already had its notification, and the single
            // committer takes everything at once, so one wake per filling is enough.
            if (wasEmpty)
                queueWake_.notify_one();
        }
        // While answers are owed the descriptor must stay open. Closed early, its number could be
        // given to a new connection, which would then receive the old one's answers.
        if (connection.ended && connection.owed == 0) {
            connections.erase(fd);
            close(fd);
        }
    }

    static void Answer(Worker& worker, std::unordered_map<int, Connection>& connections,
                       std::vector<int>& answers) {
        std::uint64_t count;
        // Resets the eventfd before the inbox is taken. The other way round, an answer added
        // between the two steps would have its wake swallowed and would wait for a later group.
        if (read(worker.wake, &count, sizeof count) < 0 && errno != EAGAIN)
            Fail("bench_bare_ingest: eventfd");
        {
            std::lock_guard lock(worker.mutex);
            answers.swap(worker.answers);
        }
        for (int fd : answers) {
            Connection& connection = connections[fd];
            --connection.owed;
            // An ended connection is sent nothing, but its answers are still counted down so that
            // the last one closes it.
            if (!connection.ended)
                (void)!send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
            else if (connection.owed == 0) {
                connections.erase(fd);
                close(fd);
            }
        }
        answers.clear();
    }

    void Commit() {
        std::vector<LoopStore::Report> reports;
        std::vector<Queued> group;
        // Sorted by worker first, so that each inbox is locked and each eventfd written at most
        // once per group.
        std::vector<std::vector<int>> answers(workers_.size());
        for (;;) {
            {
                std::unique_lock lock(queueMutex_);
                queueWake_.wait(lock, [this] { return !queuedReports_.empty(); });
                // The cleared vectors go back in exchange, keeping their capacity. Reports that
                // arrive during the commit below gather into the next group, so groups grow with
                // the load.
                reports.swap(queuedReports_);
                group.swap(queued_);
            }
            store_.Commit(reports);
            for (const Queued& queued : group)
                answers[queued.worker].push_back(queued.fd);
            for (std::size_t i = 0; i < workers_.size(); ++i) {
                if (answers[i].empty())
                    continue;
                Worker& worker = *workers_[i];
                {
                    std::lock_guard lock(worker.mutex);
                    // Appends, because the worker may not have taken the previous group's answers
                    // yet. The write to the eventfd must come after this, or the worker could wake
                    // to an empty inbox and miss these.
                    worker.answers.insert(worker.answers.end(), answers[i].begin(),
                                          answers[i].end());
                }
                answers[i].clear();
                std::uint64_t one = 1;
                if (write(worker.wake, &one, sizeof one) < 0)
                    Fail("bench_bare_ingest: eventfd");
            }
            reports.clear();
            group.clear();
            // Comes after the answers are handed out, so passing rows to the fold delays no client
            // of this group.
            if (auto due = store_.TakeDue(); !due.empty()) {
                std::lock_guard lock(foldMutex_);
                // Several batches may pile up behind a slow fold. Appending keeps them in commit
                // order, which LoopStore::Fold relies on when it notes the last row's id.
                for (LoopStore::Row& row : due)
                    unfolded_.push_back(std::move(row));
                foldWake_.notify_one();
            }
        }
    }

    void Fold() {
        std::vector<LoopStore::Row> rows;
        for (;;) {
            {
                std::unique_lock lock(foldMutex_);
                foldWake_.wait(lock, [this] { return !unfolded_.empty(); });
                rows.swap(unfolded_);
            }
            // Runs outside the lock, so the committer can hand over more rows meanwhile.
            store_.Fold(rows);
            rows.clear();
        }
    }

    LoopStore store_;
    // Filled by the constructor and unchanged once the threads run, so they index it without a
    // lock. Held by pointer because a Worker's mutex cannot be moved.
    std::vector<std::unique_ptr<Worker>> workers_;
    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::vector<LoopStore::Report> queuedReports_;
    std::vector<Queued> queued_;
    std::mutex foldMutex_;
    std::condition_variable foldWake_;
    std::vector<LoopStore::Row> unfolded_;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which ends in the usage message like a wrong
    // argument count.
    int threads = argc == 3 ? std::atoi(argv[2]) : 0;
    if (threads <= 0) {
        std::fprintf(stderr, "usage: bench_bare_ingest DB THREADS\n");
        return 2;
    }
    BareServer(argv[1], threads).Run();
    return 0;
}
