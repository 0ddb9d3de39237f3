#include "service/SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "service/SqliteStatement.h"

namespace service {
namespace {

// `reports` keeps every report; version 2 added `feed_checks`: what the
// service found when it fetched each reported URL itself (see
// SqliteChecks), times in milliseconds. Up to version 2 the feeds table was
// in this file too; version 3 moved it to the feeds file.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    title TEXT NOT NULL,
    reported_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS feed_checks (
    url TEXT PRIMARY KEY,
    first_seen INTEGER NOT NULL,
    checked_at INTEGER NOT NULL DEFAULT 0,
    listed INTEGER NOT NULL DEFAULT 0,
    ever_listed INTEGER NOT NULL DEFAULT 0,
    listed_url TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    failures INTEGER NOT NULL DEFAULT 0,
    next_check INTEGER NOT NULL DEFAULT 0,
    etag TEXT NOT NULL DEFAULT '',
    last_modified TEXT NOT NULL DEFAULT '',
    claim_until INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS feed_checks_by_next_check ON feed_checks (next_check)
    WHERE next_check <> 0;
)sql";

// The feeds file: what the listing needs, one row per feed, folded from the
// reports up to `folded.up_to`.
constexpr const char* kFeedsSchema = R"sql(
CREATE TABLE IF NOT EXISTS feeds (
    url TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    last_report INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS feeds_by_last_report ON feeds (last_report);
CREATE TABLE IF NOT EXISTS folded (up_to INTEGER NOT NULL);
INSERT INTO folded (up_to) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM folded);
)sql";

// The latest non-empty title wins; an empty one leaves the title as it was.
constexpr const char* kUpsertFeed = R"sql(
INSERT INTO feeds (url, title, last_report) VALUES (?1, ?2, ?3)
ON CONFLICT (url) DO UPDATE SET
    title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE feeds.title END,
    last_report = max(feeds.last_report, excluded.last_report)
)sql";

[[noreturn]] void FailSystem(const std::string& what) {
    throw StoreError(what + ": " + std::error_code(errno, std::generic_category()).message());
}

sqlite3* OpenFile(const std::string& path) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw StoreError("cannot open " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// WAL mode where the file allows it; true if so.
bool UseLog(sqlite3* db) {
    ExecuteSql(db, "PRAGMA journal_mode = WAL");
    SqliteStatement mode(db, "PRAGMA journal_mode");
    return mode.Step() == SQLITE_ROW && mode.Text(0) == "wal";
}

int UserVersion(sqlite3* db) {
    SqliteStatement version(db, "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? static_cast<int>(version.Int(0)) : 0;
}

bool HasTable(sqlite3* db, const char* name) {
    SqliteStatement table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const std::string bound(name);  // bound, not copied: it must outlive the step
    table.Bind(1, bound);
    return table.Step() == SQLITE_ROW;
}

}  // namespace

std::string SqliteStore::FeedsPath(const std::string& path) {
    return path == ":memory:" ? path : path + "-feeds";
}

SqliteStore::SqliteStore(const std::string& path, Check check) {
    if (path != ":memory:")
        lock_ = std::make_unique<StoreLock>(path);
    try {
        Open(path, check);
    } catch (...) {
        Close();
        throw;
    }
    folder_ = std::thread([this] { RunFolder(); });
}

void SqliteStore::Open(const std::string& path, Check check) {
    db_ = OpenFile(path);
    CheckIntegrity(db_, path, check);
    const char* file = sqlite3_db_filename(db_, "main");
    if (UseLog(db_) && file && *file) {
        // Commits write the log; MakeDurable syncs it.
        ExecuteSql(db_, "PRAGMA synchronous = NORMAL");
        logPath_ = sqlite3_filename_wal(file);
    } else {
        // No log of our own to sync: each commit syncs itself.
        ExecuteSql(db_, "PRAGMA synchronous = FULL");
    }
    // Left to itself the log grows to 1000 pages and keeps its size, which
    // on a small disk is room the reports needed.
    ExecuteSql(db_, ("PRAGMA wal_autocheckpoint = " + std::to_string(kLogPages)).c_str());
    ExecuteSql(db_, ("PRAGMA journal_size_limit = " + std::to_string(kLogBytes)).c_str());
    CreateSchema(path);
    begin_ = std::make_unique<SqliteStatement>(db_, "BEGIN IMMEDIATE");
    commit_ = std::make_unique<SqliteStatement>(db_, "COMMIT");
    insertReport_ = std::make_unique<SqliteStatement>(
        db_, "INSERT INTO reports (url, title, reported_at) VALUES (?1, ?2, ?3)");
    count_ = std::make_unique<SqliteStatement>(db_, "SELECT count(*) FROM reports");

    OpenFeeds(FeedsPath(path));
    if (HasTable(db_, "feeds"))
        MoveOldFeeds();
    RebuildFeedsIfAhead();
    // What the reader of the reports sees must be on the disk before any of
    // it is folded: the last process may have ended before its sync.
    if (!logPath_.empty() && std::filesystem::exists(logPath_))
        MakeDurable();
    ReadUnfolded();
    try {
        FoldNow();
    } catch (const StoreFull&) {
        // Kept in memory and folded once there is room; the reports have it.
    }
}

void SqliteStore::OpenFeeds(const std::string& path) {
    feedsDb_ = OpenFile(path);
    try {
        CheckIntegrity(feedsDb_, path, Check::kQuick);
    } catch (const StoreError&) {
        // Nothing in it that the reports do not hold: built again from them.
        sqlite3_close_v2(feedsDb_);
        feedsDb_ = nullptr;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        feedsDb_ = OpenFile(path);
    }
    UseLog(feedsDb_);
    // Its commits need no sync of their own: a fold lost with the machine is
    // folded again from the reports at the next opening.
    ExecuteSql(feedsDb_, "PRAGMA synchronous = NORMAL");
    // Its log takes room on the reports' disk too: a quarter of theirs (on
    // 4 MB, 12,600 reports fitted with a log as large, 16,400 with this).
    ExecuteSql(feedsDb_, ("PRAGMA wal_autocheckpoint = " + std::to_string(kLogPages / 4)).c_str());
    ExecuteSql(feedsDb_, ("PRAGMA journal_size_limit = " + std::to_string(kLogBytes / 4)).c_str());
    // The feeds' pages are touched at random; keep a good share in memory.
    ExecuteSql(feedsDb_, "PRAGMA cache_size = -65536");
    CreateFeedsSchema(path);
    feedsBegin_ = std::make_unique<SqliteStatement>(feedsDb_, "BEGIN IMMEDIATE");
    feedsCommit_ = std::make_unique<SqliteStatement>(feedsDb_, "COMMIT");
    upsertFeed_ = std::make_unique<SqliteStatement>(feedsDb_, kUpsertFeed);
    recent_ = std::make_unique<SqliteStatement>(
        feedsDb_, "SELECT url, title, last_report FROM feeds ORDER BY last_report DESC LIMIT ?1");
    title_ = std::make_unique<SqliteStatement>(feedsDb_, "SELECT title FROM feeds WHERE url = ?1");
    setFolded_ = std::make_unique<SqliteStatement>(feedsDb_, "UPDATE folded SET up_to = ?1");
    SqliteStatement mark(feedsDb_, "SELECT up_to FROM folded");
    if (mark.Step() != SQLITE_ROW)
        FailSqlite(feedsDb_, "cannot read the fold mark");
    foldMark_ = mark.Int(0);
}

void SqliteStore::CheckIntegrity(sqlite3* db, const std::string& path, Check check) {
    // Served from, a damaged file answers reports as recorded and loses
    // them; it is better not to start. The first problem found is named.
    SqliteStatement pragma(
        db, check == Check::kFull ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)");
    int rc = pragma.Step();
    std::string verdict = rc == SQLITE_ROW ? pragma.Text(0) : sqlite3_errmsg(db);
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');  // one line in the log
    int primary = sqlite3_extended_errcode(db) & 0xFF;
    if (verdict == "ok")
        return;
    if (rc == SQLITE_ROW || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw StoreError(path + " is damaged (" + verdict +
                         "); stop the service and recover it into a new file: sqlite3 " + path +
                         " .recover | sqlite3 NEW.db (.dump where .recover fails), then put "
                         "NEW.db in its place");
    throw StoreError("cannot check " + path + ": " + verdict);
}

void SqliteStore::CreateSchema(const std::string& path) {
    int found = UserVersion(db_);
    if (found > kSchemaVersion)
        throw StoreError(path + " holds schema version " + std::to_string(found) +
                         ", newer than this program's " + std::to_string(kSchemaVersion));
    try {
        ExecuteSql(db_, "BEGIN IMMEDIATE");
        ExecuteSql(db_, kSchema);
        ExecuteSql(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        ExecuteSql(db_, "COMMIT");
    } catch (const StoreFull&) {
        // A full disk must not keep the listing from being served: a store
        // of this version has its schema already.
        if (found != kSchemaVersion)
            throw;
    }
}

void SqliteStore::CreateFeedsSchema(const std::string& path) {
    if (UserVersion(feedsDb_) > kFeedsSchemaVersion)
        throw StoreError(path +
                         " is a feeds file of a newer program; it can be deleted, and is "
                         "then built again from the reports");
    try {
        ExecuteSql(feedsDb_, "BEGIN IMMEDIATE");
        ExecuteSql(feedsDb_, kFeedsSchema);
        ExecuteSql(feedsDb_,
                   ("PRAGMA user_version = " + std::to_string(kFeedsSchemaVersion)).c_str());
        ExecuteSql(feedsDb_, "COMMIT");
    } catch (const StoreFull&) {
        if (!HasTable(feedsDb_, "folded"))
            throw;
    }
}

void SqliteStore::MoveOldFeeds() {
    // An older store kept its feeds table beside the reports. Two services
    // could share one file then (there was no lock), each folding only what
    // it committed, so reports below the mark may be missing from the table:
    // the mark moves back to before the first of them.
    std::int64_t mark = 0;
    if (HasTable(db_, "folded")) {
        SqliteStatement oldMark(db_, "SELECT up_to FROM folded");
        mark = oldMark.Step() == SQLITE_ROW ? oldMark.Int(0) : 0;
        oldMark.Reset();
        SqliteStatement missed(db_, R"sql(
SELECT min(id) FROM reports AS r WHERE id <= ?1 AND NOT EXISTS
    (SELECT 1 FROM feeds AS f WHERE f.url = r.url AND f.last_report >= r.id))sql");
        missed.Bind(1, mark);
        if (missed.Step() == SQLITE_ROW && !missed.IsNull(0))
            mark = std::min(mark, missed.Int(0) - 1);
        missed.Reset();
    }
    {
        std::lock_guard lock(feedsConnection_);
        feedsBegin_->Run("cannot begin moving the feeds");
        ExecuteSql(feedsDb_, "DELETE FROM feeds");
        SqliteStatement rows(db_, "SELECT url, title, last_report FROM feeds");
        int rc;
        while ((rc = rows.Step()) == SQLITE_ROW) {
            std::string url = rows.Text(0), title = rows.Text(1);
            upsertFeed_->Bind(1, url);
            upsertFeed_->Bind(2, title);
            upsertFeed_->Bind(3, rows.Int(2));
            upsertFeed_->Run("cannot move a feed");
        }
        if (rc != SQLITE_DONE)
            FailSqlite(db_, "cannot read the old feeds");
        rows.Reset();
        setFolded_->Bind(1, mark);
        setFolded_->Run("cannot move the fold mark");
        feedsCommit_->Run("cannot commit the moved feeds");
        foldMark_ = mark;
    }
    // Should this not commit, the next opening moves them again.
    ExecuteSql(db_, "BEGIN IMMEDIATE; DROP TABLE feeds; DROP TABLE IF EXISTS folded; COMMIT");
}

void SqliteStore::RebuildFeedsIfAhead() {
    // A feeds file newer than the reports (a store file put back from a
    // copy without its feeds file) would mark reports folded that are not.
    SqliteStatement last(db_, "SELECT coalesce(max(id), 0) FROM reports");
    std::int64_t lastReport = last.Step() == SQLITE_ROW ? last.Int(0) : 0;
    last.Reset();
    SqliteStatement newest(feedsDb_, "SELECT coalesce(max(last_report), 0) FROM feeds");
    std::int64_t newestFolded = newest.Step() == SQLITE_ROW ? newest.Int(0) : 0;
    newest.Reset();
    if (foldMark_ <= lastReport && newestFolded <= lastReport)
        return;
    std::lock_guard lock(feedsConnection_);
    feedsBegin_->Run("cannot begin rebuilding the feeds");
    ExecuteSql(feedsDb_, "DELETE FROM feeds");
    setFolded_->Bind(1, std::int64_t{0});
    setFolded_->Run("cannot reset the fold mark");
    feedsCommit_->Run("cannot commit the rebuilt feeds");
    foldMark_ = 0;
}

SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(unfoldedMutex_);
        stopping_ = true;
    }
    foldWake_.notify_all();
    if (folder_.joinable())
        folder_.join();
    try {
        FoldNow();  // the next opening need not read the reports
    } catch (const StoreError&) {
        // The reports have it all: the next opening folds them.
    }
    Close();
}

void SqliteStore::Close() {
    CloseLog();  // no sync runs any more
    // The statements go first; close_v2 would wait for them anyway.
    for (auto* statement : {&begin_, &commit_, &insertReport_, &count_, &feedsBegin_, &feedsCommit_,
                            &upsertFeed_, &recent_, &title_, &setFolded_})
        statement->reset();
    sqlite3_close_v2(feedsDb_);
    sqlite3_close_v2(db_);
}

void SqliteStore::MakeDurable() {
    std::int64_t upTo = committedUpTo_.load(std::memory_order_acquire);
    if (!logPath_.empty())
        SyncLog();
    std::int64_t durable = durableUpTo_.load(std::memory_order_relaxed);
    while (durable < upTo && !durableUpTo_.compare_exchange_weak(durable, upTo))
        ;
}

void SqliteStore::SyncLog() {
    if (!logOpen_.load(std::memory_order_acquire)) {
        std::lock_guard lock(logOpening_);
        if (!logOpen_.load(std::memory_order_relaxed)) {
            OpenLog();
            logOpen_.store(true, std::memory_order_release);
        }
    }
    auto failed = [this] {
        std::lock_guard lock(syncFailureMutex_);
        return StoreError(syncFailure_);
    };
    if (syncFailed_.load(std::memory_order_acquire))
        throw failed();
    LogDescriptor* log = nullptr;
    for (LogDescriptor& candidate : logFds_) {
        if (candidate.syncing.try_lock()) {
            log = &candidate;
            break;
        }
    }
    if (log == nullptr) {
        log = &logFds_[0];
        log->syncing.lock();
    }
    // The log is one file whichever descriptor syncs it: this covers every
    // frame SQLite has written to it so far.
    int result = ::fdatasync(log->fd);
    int error = errno;
    log->syncing.unlock();
    if (result != 0) {
        std::lock_guard lock(syncFailureMutex_);
        if (!syncFailed_.load(std::memory_order_relaxed)) {
            syncFailure_ = "cannot sync " + logPath_ + ": " +
                           std::error_code(error, std::generic_category()).message() +
                           "; no report is recorded until the service is restarted";
            syncFailed_.store(true, std::memory_order_release);
        }
    }
    // A sync that ran beside a failed one may have missed nothing, but what
    // it covers follows what was lost.
    if (syncFailed_.load(std::memory_order_acquire))
        throw failed();
}

std::string SqliteStore::Problem() {
    if (!syncFailed_.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(syncFailureMutex_);
    return syncFailure_;
}

void SqliteStore::OpenLog() {
    for (LogDescriptor& log : logFds_) {
        log.fd = ::open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (log.fd < 0) {
            int error = errno;
            CloseLog();
            errno = error;
            FailSystem("cannot open " + logPath_);
        }
    }
    // The log's name must last too, as SQLite's own first sync of it would
    // have seen to.
    std::string folder = std::filesystem::path(logPath_).parent_path().string();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        int error = errno;
        if (dir >= 0)
            ::close(dir);
        CloseLog();
        errno = error;
        FailSystem("cannot sync the folder of " + logPath_);
    }
    ::close(dir);
}

void SqliteStore::CloseLog() {
    for (LogDescriptor& log : logFds_) {
        if (log.fd >= 0)
            ::close(log.fd);
        log.fd = -1;
    }
}

std::vector<FeedState> SqliteStore::CommitGroup(std::span<const Report> group) {
    std::lock_guard lock(connection_);
    try {
        return WriteGroup(group);
    } catch (const StoreFull&) {
        // What fills the disk may be the log, which a checkpoint empties.
        TruncateLog(db_);
        return WriteGroup(group);
    }
}

void SqliteStore::TruncateLog(sqlite3* db) {
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::vector<FeedState> SqliteStore::WriteGroup(std::span<const Report> group) {
    begin_->Run("cannot begin a transaction");
    std::vector<std::int64_t> ids;
    ids.reserve(group.size());
    for (const Report& report : group) {
        insertReport_->Bind(1, report.url);
        insertReport_->Bind(2, report.title);
        insertReport_->Bind(3, report.time);
        insertReport_->Run("cannot store a report");
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    commit_->Run("cannot commit");
    if (ids.empty())
        return {};
    committedUpTo_.store(ids.back(), std::memory_order_release);
    if (logPath_.empty())
        MakeDurable();  // durable already: it only says so

    // Committed now; what each report leaves its feed with follows from the
    // feeds table and the reports not folded into it yet.
    std::vector<FeedState> states;
    states.reserve(group.size());
    std::lock_guard lock(unfoldedMutex_);
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Report& report = group[i];
        auto found = unfolded_.find(report.url);
        if (found == unfolded_.end()) {
            // A report's own title wins over the folded one, so that is read
            // only for a report without one: the read costs more than the
            // report's insert.
            Unfolded& feed = NoteUnfolded(report.url, ids[i]);
            feed.title = report.title.empty() ? FoldedTitle(report.url) : report.title;
            states.push_back({report.url, feed.title, ids[i]});
            continue;
        }
        if (!report.title.empty())
            found->second.title = report.title;
        found->second.lastReport = ids[i];
        states.push_back({report.url, found->second.title, ids[i]});
    }
    unfoldedUpTo_ = ids.back();
    if (folderAsleep_ && unfolded_.size() >= kFoldRound) {
        folderAsleep_ = false;
        foldWake_.notify_one();
    }
    return states;
}

std::string SqliteStore::FoldedTitle(const std::string& url) {
    std::lock_guard lock(feedsConnection_);
    title_->Bind(1, url);
    int rc = title_->Step();
    std::string title = rc == SQLITE_ROW ? title_->Text(0) : std::string();
    title_->Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        FailSqlite(feedsDb_, "cannot read a feed");
    return title;
}

void SqliteStore::ReadUnfolded() {
    SqliteStatement reports(db_, "SELECT id, url, title FROM reports WHERE id > ?1 ORDER BY id");
    reports.Bind(1, foldMark_);
    std::lock_guard lock(unfoldedMutex_);
    unfoldedUpTo_ = foldMark_;
    int rc;
    while ((rc = reports.Step()) == SQLITE_ROW) {
        std::int64_t id = reports.Int(0);
        Unfolded& feed = NoteUnfolded(reports.Text(1), id);
        std::string title = reports.Text(2);
        if (!title.empty())
            feed.title = std::move(title);
        unfoldedUpTo_ = id;
    }
    if (rc != SQLITE_DONE)
        FailSqlite(db_, "cannot read the reports");
    committedUpTo_.store(unfoldedUpTo_);
    durableUpTo_.store(unfoldedUpTo_);
}

std::vector<FeedState> SqliteStore::RecentFeeds(std::size_t limit) {
    // While the fold waits, the table and the unfolded feeds together are
    // the truth; the fold cannot take a feed out of the map meanwhile.
    std::lock_guard lock(unfoldedMutex_);
    std::vector<FeedState> feeds;
    {
        std::lock_guard feedsLock(feedsConnection_);
        recent_->Bind(1, static_cast<std::int64_t>(limit));
        int rc;
        while ((rc = recent_->Step()) == SQLITE_ROW)
            feeds.push_back({recent_->Text(0), recent_->Text(1), recent_->Int(2)});
        recent_->Reset();
        if (rc != SQLITE_DONE)
            FailSqlite(feedsDb_, "cannot read the feeds");
    }
    return WithUnfolded(std::move(feeds), limit);
}

std::vector<FeedState> SqliteStore::WithUnfolded(std::vector<FeedState> feeds, std::size_t limit) {
    if (unfolded_.empty())
        return feeds;
    std::erase_if(feeds, [&](const FeedState& feed) { return unfolded_.contains(feed.url); });
    for (const auto& [url, feed] : unfolded_) {
        std::string title = feed.title.empty() ? FoldedTitle(url) : feed.title;
        feeds.push_back({url, std::move(title), feed.lastReport});
    }
    std::sort(feeds.begin(), feeds.end(),
              [](const FeedState& a, const FeedState& b) { return a.order > b.order; });
    if (feeds.size() > limit)
        feeds.resize(limit);
    return feeds;
}

std::int64_t SqliteStore::ReportCount() {
    std::lock_guard lock(connection_);
    int rc = count_->Step();
    std::int64_t count = rc == SQLITE_ROW ? count_->Int(0) : 0;
    count_->Reset();
    if (rc != SQLITE_ROW)
        FailSqlite(db_, "cannot count the reports");
    return count;
}

}  // namespace service
