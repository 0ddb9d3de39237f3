/*
 * Keeps a Listing in step with the feeds table from a thread of its own. Run sleeps on the
 * connection's socket and a wake pipe, and Follow reads the rows changed since since_ and applies
 * those that are not this instance's own commits. Notifications only bring a look forward; since_
 * decides what it reads and outlives a lost connection, so changes made meanwhile are read after
 * reconnecting. The constructor connects on the caller's thread and throws on failure; Start comes
 * after it, and Stop joins the thread before the pipe is closed.
 */
#include "service/PgFollower.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/Listing.h"
#include "service/OwnCommits.h"
#include "service/PgConnection.h"
#include "service/PgStore.h"
#include "service/RequestLog.h"

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReconnectDelay = std::chrono::milliseconds(500);
// Notifications that arrive within this of the previous look are answered by
// one look: under load every group of every instance sends one, and a look
// per notification would cost the server as much as the writes.
constexpr auto kGather = std::chrono::milliseconds(20);

// A time already past must become 0, since poll takes a negative timeout as no limit.
int Milliseconds(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

PgFollower::PgFollower(std::string conninfo, std::string instance, Listing& listing,
                       OwnCommits* own, std::chrono::milliseconds poll)
    : conninfo_(std::move(conninfo)),
      instance_(std::move(instance)),
      listing_(listing),
      own_(own),
      poll_(poll) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw StoreError("cannot create a pipe");
    try {
        Connect();
        since_ = std::stoull(connection_->Execute("since").Text(0, 0));
    } catch (...) {
        // The destructor does not run when the constructor throws.
        close(wake_[0]);
        close(wake_[1]);
        throw;
    }
}

PgFollower::~PgFollower() {
    Stop();
    close(wake_[0]);
    close(wake_[1]);
}

void PgFollower::Start() {
    thread_ = std::thread([this] { Run(); });
}

void PgFollower::Stop() {
    // Set before the write, so the woken thread sees it. The byte is never read, so a poll that
    // starts later returns at once too.
    stopping_ = true;
    [[maybe_unused]] ssize_t ignored = write(wake_[1], "x", 1);
    if (thread_.joinable())
        thread_.join();
}

void PgFollower::Connect() {
    auto connection = std::make_unique<PgConnection>(conninfo_);
    // The oldest transaction still running: every one before it has ended,
    // so its changes are visible to the next statement.
    connection->Prepare("since", "SELECT pg_snapshot_xmin(pg_current_snapshot())::text");
    // The second value is an array such as {101,104}; an empty one leaves nothing out.
    connection->Prepare("changed",
                        "SELECT url, title, last_report, changed_by::text FROM feeds "
                        "WHERE changed_by >= $1::xid8 AND changed_by <> ALL ($2::xid8[])");
    // Listening starts before the look that follows in Run, so a change is either read by that
    // look or announced after it.
    connection->Run((std::string("LISTEN ") + PgStore::kChannel).c_str());
    connection_ = std::move(connection);
}

void PgFollower::Follow() {
    // Read before the rows: if 53 is still running, next is 53 and its rows are found by a later
    // look. Rows of later transactions that have ended may then be applied twice.
    std::uint64_t next = std::stoull(connection_->Execute("since").Text(0, 0));
    if (next < since_) {
        ErrorLog().Write(
            "store: the database's transactions count from an earlier "
            "number than before; reading all its feeds again\n");
        since_ = 0;
    }
    std::vector<std::uint64_t> own;
    if (own_ != nullptr)
        own = own_->From(since_);
    PgResult changed = connection_->Execute("changed", {std::to_string(since_), PgIntArray(own)});
    // What was read may hold a commit of ours that was not yet recorded.
    std::vector<std::uint64_t> settled;
    if (own_ != nullptr && changed.Rows() > 0)
        settled = own_->Settled(since_);
    std::vector<FeedState> states;
    states.reserve(static_cast<std::size_t>(changed.Rows()));
    for (int row = 0; row < changed.Rows(); ++row) {
        // Settled returns its list sorted, as this search needs; an empty list lets the rows
        // through.
        if (std::binary_search(settled.begin(), settled.end(), std::stoull(changed.Text(row, 3))))
            continue;
        states.push_back({changed.Text(row, 0), changed.Text(row, 1), changed.Int(row, 2)});
    }
    if (!states.empty())
        listing_.Apply(states);
    // Last, so that an exception above leaves the range to be read again.
    since_ = next;
}

void PgFollower::Run() {
    bool lost = false;
    auto due = Clock::now();
    // Set back by kGather so that the first look need not wait.
    auto looked = Clock::now() - kGather;
    auto look = [&] {
        Follow();
        looked = Clock::now();
        due = looked + poll_;
    };
    auto lose = [&](const std::exception& e) {
        connection_.reset();
        // One message for each outage, however many attempts fail.
        if (!lost)
            ErrorLog().Write(std::string("store: the listing cannot follow the database (") +
                             e.what() + "); retrying\n");
        lost = true;
    };
    while (!stopping_) {
        if (!connection_) {
            try {
                Connect();
                look();
                if (lost)
                    ErrorLog().Write("store: the listing follows the database again\n");
                lost = false;
            } catch (const std::exception& e) {
                lose(e);
                pollfd wake{wake_[0], POLLIN, 0};
                // The wake pipe cuts the delay short when Stop is called.
                poll(&wake, 1, Milliseconds(kReconnectDelay));
                continue;
            }
        }
        pollfd fds[2] = {{connection_->Socket(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, Milliseconds(due - Clock::now()));
        if (stopping_)
            break;
        try {
            // Errors and hangups count too: reading then throws, which leads to a new connection.
            if (fds[0].revents != 0) {
                for (const std::string& from : connection_->TakeNotifications()) {
                    // After a look at 1000 ms, a notification at 1005 makes the next due at 1020,
                    // and more before then do not move it. One at 1300 finds 1020 already past, so
                    // the look follows at once.
                    if (from != instance_)
                        due = std::min(due, looked + kGather);
                }
            }
            if (Clock::now() >= due)
                look();
        } catch (const std::exception& e) {
            lose(e);
        }
    }
}

}  // namespace service
