#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/Store.h"
#include "service/StoreLock.h"

struct sqlite3;

namespace service {

class SqliteStatement;

// The embedded store: two SQLite files in WAL mode, each with one writer.
//
// The store file holds the `reports` log and the feed checks. A group's
// commit appends its reports to the log and nothing else, and only writes
// the write-ahead log (synchronous=NORMAL); MakeDurable syncs it, so the
// next group can be written while the last one syncs and one sync can
// cover several groups. NORMAL still syncs the log before each checkpoint
// and the database after it, before the log is reused.
//
// The feeds file (FeedsPath) holds the `feeds` table, one row per feed with
// its latest non-empty title, and the fold mark: every report up to it is
// in the table. A thread of the store's own folds durable reports into it
// in rounds: once kFoldRound feeds wait, or kFoldInterval after the last
// round, the feeds waiting then are upserted in the order of their URLs
// (neighbours share pages), kFoldSlice to a transaction. Folding in the
// committer, or in the same file, held up every report behind it; the
// table is what the store reads at opening and for titles a report lacks,
// and nothing else waits for it. Everything in it follows from the
// reports: a feeds file that is missing, damaged or ahead of the store
// file is rebuilt from them, and an older store's feeds table moves into it
// at opening. ":memory:" gives a store that lasts as long as the object.
//
// The store file is one store's alone (StoreLock), checked at opening, and
// its write-ahead log is kept small enough for a small disk: a commit that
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
    // Safe from several threads at once.
    void MakeDurable() override;
    std::string Problem() override;

    // How many reports the store holds (for tests and operators).
    std::int64_t ReportCount();
    // Makes every committed report durable and folds it now, on the calling
    // thread.
    void FoldNow();

    // The feeds file of the store at `path`.
    static std::string FeedsPath(const std::string& path);

    static constexpr int kSchemaVersion = 3;
    static constexpr int kFeedsSchemaVersion = 1;
    static constexpr std::size_t kFoldRound = 4096;
    static constexpr std::chrono::milliseconds kFoldInterval{500};
    static constexpr std::size_t kFoldSlice = 512;
    // A commit that leaves the log past this many pages checkpoints it, and
    // a checkpointed log is cut back to kLogBytes.
    static constexpr int kLogPages = 256;
    static constexpr std::int64_t kLogBytes = 1 << 20;

private:
    // What the reports hold for a feed beyond the feeds table.
    struct Unfolded {
        std::string title;  // latest non-empty, or empty
        std::int64_t lastReport = 0;
        std::int64_t firstReport = 0;  // the oldest report not folded
    };
    using UnfoldedMap = std::unordered_map<std::string, Unfolded>;
    // A feed of a round as it was when the round began.
    struct Folding {
        UnfoldedMap::value_type* feed;
        std::string title;
        std::int64_t lastReport;
    };

    void Open(const std::string& path, Check check);
    // Ends both connections and the log's descriptor.
    void Close();
    void OpenFeeds(const std::string& path);
    void CheckIntegrity(sqlite3* db, const std::string& path, Check check);
    void CreateSchema(const std::string& path);
    void CreateFeedsSchema(const std::string& path);
    void MoveOldFeeds();
    void RebuildFeedsIfAhead();
    std::vector<FeedState> WriteGroup(std::span<const Report> group);
    void TruncateLog(sqlite3* db);
    // Opens every descriptor of the log, or none.
    void OpenLog();
    void CloseLog();
    // Throws StoreError once a sync has failed.
    void SyncLog();
    std::string FoldedTitle(const std::string& url);
    void ReadUnfolded();
    // Notes that report `id` of `url` is not folded; returns its entry.
    Unfolded& NoteUnfolded(const std::string& url, std::int64_t id);
    void ForgetFirst(const UnfoldedMap::value_type& feed);
    std::vector<FeedState> WithUnfolded(std::vector<FeedState> feeds, std::size_t limit);

    // The fold thread and what it runs.
    void RunFolder();
    // Folds the feeds waiting now, once their reports are durable; false if
    // the store stops first or a sync has failed. Throws StoreError
    // (StoreFull for a full disk) when a slice cannot be written; the feeds
    // not folded stay waiting.
    bool FoldRound();
    void FoldSlice(std::span<const Folding> slice);

    std::unique_ptr<StoreLock> lock_;  // none for ":memory:"

    sqlite3* db_ = nullptr;  // the store file: the committer's
    std::mutex connection_;  // held by every call that uses db_ but MakeDurable
    // The write-ahead log, opened by the first MakeDurable; empty for a store
    // in memory. SQLite keeps the file while this connection is open (a
    // checkpoint that truncates it keeps the file).
    std::string logPath_;
    // A descriptor for each sync that may run at once, all opened together
    // before the first: the kernel reports a failed write-back once to each
    // descriptor open when it happened, so a sync on a descriptor of its own
    // cannot miss one that another sync was told of.
    static constexpr int kLogDescriptors = 2;
    struct LogDescriptor {
        std::mutex syncing;
        int fd = -1;
    };
    std::mutex logOpening_;
    std::atomic<bool> logOpen_{false};
    LogDescriptor logFds_[kLogDescriptors];
    // Once a sync has failed, what it said. The kernel may have dropped the
    // pages it could not write, and a later sync succeeds without them, so
    // nothing committed since is known to be durable until the store is
    // opened again and reads what the disk holds.
    std::mutex syncFailureMutex_;
    std::string syncFailure_;
    std::atomic<bool> syncFailed_{false};
    std::unique_ptr<SqliteStatement> begin_, commit_, insertReport_, count_;

    sqlite3* feedsDb_ = nullptr;  // the feeds file: the fold's
    std::mutex feedsConnection_;  // taken after unfoldedMutex_ where both are
    std::unique_ptr<SqliteStatement> feedsBegin_, feedsCommit_, upsertFeed_, recent_, title_,
        setFolded_;

    // The last report committed, and the last one known durable.
    std::atomic<std::int64_t> committedUpTo_{0};
    std::atomic<std::int64_t> durableUpTo_{0};

    std::mutex unfoldedMutex_;
    std::condition_variable foldWake_;
    UnfoldedMap unfolded_;
    // The same feeds by their first unfolded report: the fold mark can pass
    // a report only once its feed is folded.
    std::multimap<std::int64_t, const std::string*> unfoldedByFirst_;
    std::int64_t unfoldedUpTo_ = 0;  // the last report id the map covers
    bool folderAsleep_ = false;
    bool stopping_ = false;

    std::mutex folding_;         // one round at a time
    std::int64_t foldMark_ = 0;  // as stored; under folding_
    std::thread folder_;
};

}  // namespace service
