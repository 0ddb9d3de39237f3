#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/Store.h"
#include "service/StoreLock.h"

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
// A group's commit appends its reports to the `reports` log and nothing
// else: that is what makes them durable. The `feeds` table, one row per
// feed with its latest non-empty title, is brought up to date from the log
// in rounds: once kFoldRound feeds wait, or kFoldInterval after the last
// round, the feeds waiting then are folded in the order of their URLs,
// kFoldSlice at a time while the committer is idle, each slice in a
// transaction of its own that need not sync (the next group's sync takes it
// along). The log holds whatever the table lacks, and is read at opening.
// Upserting each report's feed inside the synced commit would write several
// times the pages; folding a round at once would hold up every report that
// arrives meanwhile; and feeds in the order of their keys share the table's
// pages, so a slice writes a few pages where feeds in the order they came
// would write one each. Should idle time not keep up, a commit that leaves
// more than kFoldFeeds feeds unfolded folds the excess itself.
//
// The connection is the committer's; a call from another thread (reading
// the store while the service runs, as tests do) waits for its turn, since
// the committer's idle calls fold feeds.
//
// The file is one store's alone (StoreLock), checked at opening, and its
// write-ahead log is kept small enough for a small disk: a commit that
// finds the disk full checkpoints and truncates the log, then tries once
// more.
class SqliteStore final : public Store {
public:
    // How much of the file the opening reads to find damage: the pages'
    // structure (quick), or that and every index against its table (full).
    enum class Check { kQuick, kFull };

    // Opens or creates the database and its schema; throws StoreError, also
    // when the file is in use by another store or damaged.
    explicit SqliteStore(const std::string& path, Check check = Check::kQuick);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override;
    std::vector<FeedState> RecentFeeds(std::size_t limit) override;
    // Folds the next slice of a round, once one is under way or due.
    std::chrono::milliseconds Idle() override;
    // Safe from several threads at once.
    void MakeDurable() override;

    // How many reports the store holds (for tests and operators).
    std::int64_t ReportCount();

    static constexpr int kSchemaVersion = 2;
    static constexpr std::size_t kFoldRound = 4096;
    static constexpr std::chrono::milliseconds kFoldInterval{500};
    static constexpr std::size_t kFoldSlice = 32;
    static constexpr std::size_t kFoldFeeds = 2 * kFoldRound;
    // A commit that leaves the log past this many pages checkpoints it, and
    // a checkpointed log is cut back to kLogBytes.
    static constexpr int kLogPages = 256;
    static constexpr std::int64_t kLogBytes = 1 << 20;

private:
    class Statement;

    // What the log holds for a feed beyond the feeds table.
    struct Unfolded {
        std::string title;  // latest non-empty, or empty
        std::int64_t lastReport = 0;
        std::int64_t firstReport = 0;  // the oldest report not folded
    };

    void CheckIntegrity(const std::string& path, Check check);
    void CreateSchema(const std::string& path);
    std::vector<FeedState> WriteGroup(std::span<const Report> group);
    void TruncateLog();
    int OpenLog();
    void Execute(const char* sql);
    [[noreturn]] void Fail(const std::string& what);
    void Step(Statement& statement, const char* what);
    std::string FoldedTitle(const std::string& url);
    void HealFoldMark();
    void ReadUnfolded();
    // Notes that report `id` of `url` is not folded; returns its entry.
    Unfolded& NoteUnfolded(const std::string& url, std::int64_t id);
    // Folds the next `count` feeds of the round under way, starting one
    // when none is, or every feed not folded.
    void Fold(std::size_t count = SIZE_MAX);
    void FoldIfRoom();
    std::vector<FeedState> WithUnfolded(std::vector<FeedState> feeds, std::size_t limit);

    std::unique_ptr<StoreLock> lock_;  // none for ":memory:"
    sqlite3* db_ = nullptr;
    std::mutex connection_;  // held by every call that uses db_ but MakeDurable
    // The write-ahead log, opened by the first MakeDurable; empty for a store
    // in memory. SQLite keeps the file while this connection is open (a
    // checkpoint that truncates it keeps the file).
    std::string logPath_;
    std::mutex logOpening_;
    std::atomic<int> logFd_{-1};
    std::unique_ptr<Statement> begin_, commit_, rollback_, insertReport_, upsertFeed_, recent_,
        count_, title_, unfoldedReports_, setFolded_;
    std::unordered_map<std::string, Unfolded> unfolded_;
    // The same feeds by their first unfolded report: the fold mark can pass
    // a report only once its feed is folded.
    std::map<std::int64_t, const std::string*> unfoldedByFirst_;
    // The feeds of the round under way, in the order of their URLs, and how
    // many of them are folded.
    std::vector<std::pair<const std::string, Unfolded>*> round_;
    std::size_t roundDone_ = 0;
    std::chrono::steady_clock::time_point roundStarted_ = std::chrono::steady_clock::now();
    std::int64_t unfoldedUpTo_ = 0;  // the last report id the map covers
    std::int64_t foldMark_ = 0;      // as stored
};

}  // namespace service
