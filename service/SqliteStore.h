#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// The embedded store: one SQLite file in WAL mode. A commit only writes the
// log (synchronous=NORMAL); MakeDurable syncs it, so the next group can be
// written while the last one syncs and one sync can cover several groups.
// NORMAL still syncs the log before each checkpoint and the database after
// it, before the log is reused. ":memory:" gives a store that lasts as long
// as the object.
//
// A group's commit appends its reports to the `reports` log: that is what
// makes them durable. The `feeds` table, one row per feed with its latest
// non-empty title, is brought up to date from the log in folds: every
// kFoldFeeds distinct feeds or kFoldInterval, the feeds reported since the
// last fold are set aside and upserted a slice with each group's commit,
// so no group waits for a whole fold; and at opening for whatever the log
// holds beyond the table. Upserting each report's own feed with it would
// write several times the pages.
class SqliteStore final : public Store {
public:
    // Opens or creates the database and its schema; throws StoreError.
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override;
    std::vector<FeedState> RecentFeeds(std::size_t limit) override;
    // Safe from several threads at once.
    void MakeDurable() override;

    // How many reports the store holds (for tests and operators).
    std::int64_t ReportCount();

    static constexpr int kSchemaVersion = 1;
    static constexpr std::size_t kFoldFeeds = 1024;
    static constexpr std::chrono::milliseconds kFoldInterval{500};
    // Feeds folded with a group, at least.
    static constexpr std::size_t kFoldSliceMin = 64;

private:
    class Statement;

    // What the log holds for a feed beyond the feeds table.
    struct Unfolded {
        std::string title;  // latest non-empty, or empty
        std::int64_t lastReport = 0;
    };

    int OpenLog();
    void Execute(const char* sql);
    [[noreturn]] void Fail(const std::string& what);
    void Step(Statement& statement, const char* what);
    std::string FoldedTitle(const std::string& url);
    void ReadUnfolded();
    // Folds everything now, in a transaction of its own.
    void Fold();
    // Sets the feeds reported so far aside, to be folded with the groups.
    void StartFold();
    // Upserts foldQueue_[from, to) in the open transaction, and notes the
    // fold done when that is its end.
    void UpsertFolding(std::size_t from, std::size_t to);

    sqlite3* db_ = nullptr;
    // The write-ahead log, opened by the first MakeDurable; empty for a store
    // in memory. SQLite keeps the file while this connection is open.
    std::string logPath_;
    std::mutex logOpening_;
    std::atomic<int> logFd_{-1};
    std::unique_ptr<Statement> begin_, commit_, rollback_, insertReport_, upsertFeed_, recent_,
        count_, title_, unfoldedReports_, setFolded_;
    std::unordered_map<std::string, Unfolded> unfolded_;
    std::int64_t unfoldedUpTo_ = 0;  // the last report id the map covers
    // The fold under way: the feeds set aside, in the order they are
    // upserted, the next one to go and the last report id they cover.
    std::unordered_map<std::string, Unfolded> folding_;
    std::vector<const std::pair<const std::string, Unfolded>*> foldQueue_;
    std::size_t foldNext_ = 0;
    std::int64_t foldingUpTo_ = 0;
    std::chrono::steady_clock::time_point lastFold_ = std::chrono::steady_clock::now();
};

}  // namespace service
