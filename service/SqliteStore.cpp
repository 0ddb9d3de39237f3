#include "service/SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace service {
namespace {

// A write the disk had no room for; the store may make room and try again.
class StoreFull : public StoreError {
public:
    using StoreError::StoreError;
};

[[noreturn]] void Raise(int code, const std::string& message) {
    if ((code & 0xFF) == SQLITE_FULL)
        throw StoreFull(message);
    throw StoreError(message);
}

}  // namespace

// A statement prepared once and reset after every use.
class SqliteStore::Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK)
            throw StoreError(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() { return stmt_; }

    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

    // Steps once; SQLITE_ROW or SQLITE_DONE, anything else is returned as is.
    int Step() { return sqlite3_step(stmt_); }

    std::string Text(int column) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, sqlite3_column_bytes(stmt_, column)) : std::string();
    }
    std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }

    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// `reports` keeps every report; `feeds` holds what the listing needs, one
// row per feed, folded from the reports up to `folded.up_to`.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    title TEXT NOT NULL,
    reported_at INTEGER NOT NULL
);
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

// Version 2: what the service found when it fetched each reported URL
// itself (see SqliteChecks); times in milliseconds.
constexpr const char* kCheckSchema = R"sql(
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

}  // namespace

SqliteStore::SqliteStore(const std::string& path, Check check) {
    if (path != ":memory:")
        lock_ = std::make_unique<StoreLock>(path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        throw StoreError("cannot open " + path + ": " + message);
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        CheckIntegrity(path, check);
        Execute("PRAGMA journal_mode = WAL");
        Statement mode(db_, "PRAGMA journal_mode");
        bool wal = mode.Step() == SQLITE_ROW && mode.Text(0) == "wal";
        mode.Reset();
        const char* file = sqlite3_db_filename(db_, "main");
        if (wal && file && *file) {
            // Commits write the log; MakeDurable syncs it.
            Execute("PRAGMA synchronous = NORMAL");
            logPath_ = sqlite3_filename_wal(file);
        } else {
            // No log of our own to sync: each commit syncs itself.
            Execute("PRAGMA synchronous = FULL");
        }
        // Left to itself the log grows to 1000 pages and keeps its size, which
        // on a small disk is room the reports needed.
        Execute(("PRAGMA wal_autocheckpoint = " + std::to_string(kLogPages)).c_str());
        Execute(("PRAGMA journal_size_limit = " + std::to_string(kLogBytes)).c_str());
        // The feeds' pages are touched at random; keep a good share in memory.
        Execute("PRAGMA cache_size = -65536");
        CreateSchema(path);
        begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
        commit_ = std::make_unique<Statement>(db_, "COMMIT");
        rollback_ = std::make_unique<Statement>(db_, "ROLLBACK");
        insertReport_ = std::make_unique<Statement>(
            db_, "INSERT INTO reports (url, title, reported_at) VALUES (?1, ?2, ?3)");
        upsertFeed_ = std::make_unique<Statement>(db_, kUpsertFeed);
        recent_ = std::make_unique<Statement>(
            db_, "SELECT url, title, last_report FROM feeds ORDER BY last_report DESC LIMIT ?1");
        count_ = std::make_unique<Statement>(db_, "SELECT count(*) FROM reports");
        title_ = std::make_unique<Statement>(db_, "SELECT title FROM feeds WHERE url = ?1");
        unfoldedReports_ = std::make_unique<Statement>(
            db_,
            "SELECT id, url, title FROM reports WHERE id > (SELECT up_to FROM folded) ORDER BY id");
        setFolded_ = std::make_unique<Statement>(db_, "UPDATE folded SET up_to = ?1");
        HealFoldMark();
        ReadUnfolded();
        FoldIfRoom();
    } catch (...) {
        // The statements are finalised after this; close_v2 waits for them.
        sqlite3_close_v2(db_);
        throw;
    }
}

void SqliteStore::CheckIntegrity(const std::string& path, Check check) {
    // Served from, a damaged file answers reports as recorded and loses
    // them; it is better not to start. The first problem found is named.
    Statement pragma(db_,
                     check == Check::kFull ? "PRAGMA integrity_check(1)" : "PRAGMA quick_check(1)");
    int rc = pragma.Step();
    std::string verdict = rc == SQLITE_ROW ? pragma.Text(0) : sqlite3_errmsg(db_);
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');  // one line in the log
    int primary = sqlite3_extended_errcode(db_) & 0xFF;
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
    Statement version(db_, "PRAGMA user_version");
    int found = version.Step() == SQLITE_ROW ? static_cast<int>(version.Int(0)) : 0;
    if (found > kSchemaVersion)
        throw StoreError(path + " holds schema version " + std::to_string(found) +
                         ", newer than this program's " + std::to_string(kSchemaVersion));
    try {
        Execute("BEGIN IMMEDIATE");
        Execute(kSchema);
        Execute(kCheckSchema);
        Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        Execute("COMMIT");
    } catch (const StoreFull&) {
        // A full disk must not keep the listing from being served: a store
        // of this version has its schema already.
        if (found != kSchemaVersion)
            throw;
    }
}

SqliteStore::~SqliteStore() {
    try {
        Fold();  // the next opening need not read the log
    } catch (const StoreError&) {
        // The log has it all: the next opening folds it.
    }
    if (logFd_ >= 0)
        ::close(logFd_);  // no sync runs any more
    sqlite3_close_v2(db_);
}

namespace {

[[noreturn]] void FailSystem(const std::string& what) {
    throw StoreError(what + ": " + std::error_code(errno, std::generic_category()).message());
}

}  // namespace

void SqliteStore::MakeDurable() {
    if (logPath_.empty())
        return;
    int log = logFd_.load(std::memory_order_acquire);
    if (log < 0) {
        std::lock_guard lock(logOpening_);
        log = logFd_.load(std::memory_order_relaxed);
        if (log < 0) {
            log = OpenLog();
            logFd_.store(log, std::memory_order_release);
        }
    }
    // The log is one file whichever descriptor syncs it: this one covers
    // every frame SQLite has written to it so far.
    if (::fdatasync(log) != 0)
        FailSystem("cannot sync " + logPath_);
}

int SqliteStore::OpenLog() {
    int fd = ::open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailSystem("cannot open " + logPath_);
    // The log's name must last too, as SQLite's own first sync of it would
    // have seen to.
    std::string folder = std::filesystem::path(logPath_).parent_path().string();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        int error = errno;
        if (dir >= 0)
            ::close(dir);
        ::close(fd);
        errno = error;
        FailSystem("cannot sync the folder of " + logPath_);
    }
    ::close(dir);
    return fd;
}

void SqliteStore::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        int code = sqlite3_extended_errcode(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Raise(code, message);
    }
}

void SqliteStore::Fail(const std::string& what) {
    std::string message = what + ": " + sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    if (!sqlite3_get_autocommit(db_)) {
        rollback_->Step();
        rollback_->Reset();
    }
    Raise(code, message);
}

void SqliteStore::Step(Statement& statement, const char* what) {
    int rc = statement.Step();
    while (rc == SQLITE_ROW)
        rc = statement.Step();
    statement.Reset();
    if (rc != SQLITE_DONE)
        Fail(what);
}

std::vector<FeedState> SqliteStore::CommitGroup(std::span<const Report> group) {
    std::lock_guard lock(connection_);
    try {
        return WriteGroup(group);
    } catch (const StoreFull&) {
        // What fills the disk may be the log, which a checkpoint empties.
        TruncateLog();
        return WriteGroup(group);
    }
}

void SqliteStore::TruncateLog() {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::vector<FeedState> SqliteStore::WriteGroup(std::span<const Report> group) {
    Step(*begin_, "cannot begin a transaction");
    std::vector<std::int64_t> ids;
    ids.reserve(group.size());
    for (const Report& report : group) {
        insertReport_->Bind(1, report.url);
        insertReport_->Bind(2, report.title);
        insertReport_->Bind(3, report.time);
        Step(*insertReport_, "cannot store a report");
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    Step(*commit_, "cannot commit");

    // Committed now; what each report leaves its feed with follows from the
    // feeds table and the reports not folded into it yet.
    std::vector<FeedState> states;
    states.reserve(group.size());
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
    unfoldedUpTo_ = ids.empty() ? unfoldedUpTo_ : ids.back();
    if (unfolded_.size() > kFoldFeeds) {
        try {
            Fold(unfolded_.size() - kFoldFeeds + kFoldSlice);
        } catch (const StoreError&) {
            // The reports are committed; the fold is tried again later.
        }
    }
    return states;
}

SqliteStore::Unfolded& SqliteStore::NoteUnfolded(const std::string& url, std::int64_t id) {
    auto [at, added] = unfolded_.try_emplace(url);
    if (added) {
        at->second.firstReport = id;
        unfoldedByFirst_.emplace(id, &at->first);
    }
    at->second.lastReport = id;
    return at->second;
}

std::chrono::milliseconds SqliteStore::Idle() {
    std::lock_guard lock(connection_);
    if (unfolded_.empty())
        return std::chrono::milliseconds(0);
    if (roundDone_ == round_.size() && unfolded_.size() < kFoldRound) {
        auto due = roundStarted_ + kFoldInterval - std::chrono::steady_clock::now();
        if (due > std::chrono::steady_clock::duration::zero())
            return std::chrono::ceil<std::chrono::milliseconds>(due);
    }
    try {
        Fold(kFoldSlice);
    } catch (const StoreError&) {
        // Tried again on the next idle call; the log has it all.
    }
    // Soon again, unless reports come first.
    return std::chrono::milliseconds(1);
}

std::string SqliteStore::FoldedTitle(const std::string& url) {
    title_->Bind(1, url);
    int rc = title_->Step();
    std::string title = rc == SQLITE_ROW ? title_->Text(0) : std::string();
    title_->Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        Fail("cannot read a feed");
    return title;
}

void SqliteStore::HealFoldMark() {
    // One service alone moves the fold mark past only what it folded. A
    // store that two shared (before the lock) may hold reports below the
    // mark that no feed row took in: they are folded now, as if unfolded.
    Statement mark(db_, "SELECT up_to FROM folded");
    if (mark.Step() != SQLITE_ROW)
        Fail("cannot read the fold mark");
    unfoldedUpTo_ = foldMark_ = mark.Int(0);
    Statement missed(db_, R"sql(
SELECT id, url, title FROM reports AS r WHERE id <= ?1 AND NOT EXISTS
    (SELECT 1 FROM feeds AS f WHERE f.url = r.url AND f.last_report >= r.id)
ORDER BY id)sql");
    missed.Bind(1, unfoldedUpTo_);
    int rc;
    while ((rc = missed.Step()) == SQLITE_ROW) {
        Unfolded& feed = NoteUnfolded(missed.Text(1), missed.Int(0));
        std::string title = missed.Text(2);
        if (!title.empty())
            feed.title = std::move(title);
    }
    if (rc != SQLITE_DONE)
        Fail("cannot read the reports");
}

void SqliteStore::ReadUnfolded() {
    int rc;
    while ((rc = unfoldedReports_->Step()) == SQLITE_ROW) {
        std::int64_t id = unfoldedReports_->Int(0);
        Unfolded& feed = NoteUnfolded(unfoldedReports_->Text(1), id);
        std::string title = unfoldedReports_->Text(2);
        if (!title.empty())
            feed.title = std::move(title);
        unfoldedUpTo_ = id;
    }
    unfoldedReports_->Reset();
    if (rc != SQLITE_DONE)
        Fail("cannot read the reports");
}

void SqliteStore::FoldIfRoom() {
    try {
        Fold();
    } catch (const StoreFull&) {
        // Kept in memory and folded once there is room; the log has it all.
    }
}

void SqliteStore::Fold(std::size_t count) {
    std::vector<std::pair<const std::string, Unfolded>*> slice;
    std::size_t done = roundDone_;
    while (slice.size() < count && !unfolded_.empty() && slice.size() < unfolded_.size()) {
        if (done == round_.size()) {
            // A new round: every feed waiting now and not in this slice.
            std::unordered_set<const void*> taken(slice.begin(), slice.end());
            round_.clear();
            roundDone_ = 0;
            for (auto& feed : unfolded_) {
                if (!taken.contains(&feed))
                    round_.push_back(&feed);
            }
            std::sort(round_.begin(), round_.end(),
                      [](const auto* a, const auto* b) { return a->first < b->first; });
            done = 0;
            roundStarted_ = std::chrono::steady_clock::now();
        }
        std::size_t take = std::min(count - slice.size(), round_.size() - done);
        slice.insert(slice.end(), round_.begin() + static_cast<std::ptrdiff_t>(done),
                     round_.begin() + static_cast<std::ptrdiff_t>(done + take));
        done += take;
    }
    if (slice.empty())
        return;
    // Every report before the oldest one left unfolded is in the feeds table
    // once this commits. The mark never goes back: reports below it that no
    // feed took in are found again at the next opening.
    std::unordered_set<std::int64_t> folding;
    for (const auto* feed : slice)
        folding.insert(feed->second.firstReport);
    auto oldestLeft =
        std::find_if(unfoldedByFirst_.begin(), unfoldedByFirst_.end(),
                     [&](const auto& entry) { return !folding.contains(entry.first); });
    std::int64_t mark =
        oldestLeft == unfoldedByFirst_.end() ? unfoldedUpTo_ : oldestLeft->first - 1;
    mark = std::max(mark, foldMark_);
    // A commit like the groups': a checkpoint it sets off syncs the log
    // before it writes acknowledged reports into the database file, and that
    // file before the log is reused (synchronous=NORMAL), so none is lost.
    Step(*begin_, "cannot begin a transaction");
    for (const auto* feed : slice) {
        upsertFeed_->Bind(1, feed->first);
        upsertFeed_->Bind(2, feed->second.title);
        upsertFeed_->Bind(3, feed->second.lastReport);
        Step(*upsertFeed_, "cannot fold a feed");
    }
    setFolded_->Bind(1, mark);
    Step(*setFolded_, "cannot fold the reports");
    Step(*commit_, "cannot commit the fold");
    foldMark_ = mark;
    roundDone_ = done;
    for (const auto* feed : slice) {
        unfoldedByFirst_.erase(feed->second.firstReport);
        unfolded_.erase(unfolded_.find(feed->first));
    }
    if (roundDone_ == round_.size()) {
        round_.clear();
        roundDone_ = 0;
    }
}

std::vector<FeedState> SqliteStore::RecentFeeds(std::size_t limit) {
    std::lock_guard lock(connection_);
    FoldIfRoom();
    std::vector<FeedState> feeds;
    recent_->Bind(1, static_cast<std::int64_t>(limit));
    int rc;
    while ((rc = recent_->Step()) == SQLITE_ROW)
        feeds.push_back({recent_->Text(0), recent_->Text(1), recent_->Int(2)});
    recent_->Reset();
    if (rc != SQLITE_DONE)
        Fail("cannot read the feeds");
    return WithUnfolded(std::move(feeds), limit);
}

std::vector<FeedState> SqliteStore::WithUnfolded(std::vector<FeedState> feeds, std::size_t limit) {
    // Empty unless a full disk kept the fold from being written.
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
        Fail("cannot count the reports");
    return count;
}

}  // namespace service
