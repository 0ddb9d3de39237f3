#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service/Store.h"

namespace service {

class OwnCommits;
class PgConnection;

// The store several instances share: one PostgreSQL database. A commit has
// returned once the server has made it durable (a group's transaction never
// runs with synchronous_commit off). Each report takes its order from one
// sequence of the database, so the listing orders reports the same way on
// every instance, and a group is written so that it can be sent again after
// a lost connection without being counted twice.
class PgStore final : public Store {
public:
    // Connects and creates or checks the schema; throws StoreError.
    // `instance` names this process in the notifications it sends; each
    // committed transaction is recorded in `own` when given.
    PgStore(std::string conninfo, std::string instance, OwnCommits* own = nullptr,
            std::chrono::milliseconds noticeGap = kNoticeGap);
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override;
    std::vector<FeedState> RecentFeeds(std::size_t limit) override;
    // Announces the commits that came too soon after the previous notice.
    std::chrono::milliseconds Idle() override;

    // How many reports the store holds (for tests and operators).
    std::int64_t ReportCount();

    static constexpr int kSchemaVersion = 2;
    // What a commit announces; PgFollower listens for it.
    static constexpr const char* kChannel = "quillon_directory_feeds";
    // The least time between two notices of one instance. The server lets
    // one notifying transaction commit at a time, database-wide, so a
    // notice per group would make busy instances take turns.
    static constexpr std::chrono::milliseconds kNoticeGap{20};
    // How long orders taken with a group may serve the next one. Older
    // ones could list its reports behind what other instances committed
    // since.
    static constexpr std::chrono::milliseconds kSpareLife{5};

private:
    PgConnection& Connection();
    std::vector<std::int64_t> TakeOrders(std::size_t count);
    enum class OrderHolder { kNone, kThisGroup, kAnother };
    // Whose report holds `order`, `first` being the group's first report.
    OrderHolder Holder(const Report& first, std::int64_t order);
    // Writes the group's reports (unless they are in already) and its
    // feeds, and takes orders for the next group.
    std::vector<FeedState> WriteGroup(std::span<const Report> group,
                                      const std::vector<std::int64_t>& orders, bool insertReports);
    void Announce();

    std::string conninfo_;
    std::string instance_;
    OwnCommits* own_;
    std::chrono::milliseconds noticeGap_;
    std::unique_ptr<PgConnection> connection_;
    // After a failed connect, calls fail at once until then, so a database
    // that is down costs each group no more than an answer.
    std::chrono::steady_clock::time_point nextAttempt_;
    std::chrono::steady_clock::time_point lastNotice_;
    // Commits made since the last notice.
    bool unannounced_ = false;
    std::vector<std::int64_t> spareOrders_;
    std::chrono::steady_clock::time_point sparesTaken_;
};

// Creates the schema when the database has none, and refuses one that is
// newer than this program. Safe when several instances start at once.
void EnsurePgSchema(PgConnection& connection);

}  // namespace service
