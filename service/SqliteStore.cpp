#include "service/SqliteStore.h"

#include <sqlite3.h>

namespace service {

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
// row per feed, so neither start-up nor a commit has to scan the reports.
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
)sql";

// The latest non-empty title wins; an empty one leaves the title as it was.
constexpr const char* kUpsertFeed = R"sql(
INSERT INTO feeds (url, title, last_report) VALUES (?1, ?2, ?3)
ON CONFLICT (url) DO UPDATE SET
    title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE feeds.title END,
    last_report = excluded.last_report
RETURNING title, last_report
)sql";

}  // namespace

SqliteStore::SqliteStore(const std::string& path) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        throw StoreError("cannot open " + path + ": " + message);
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        // FULL makes every commit sync the write-ahead log before it returns.
        Execute("PRAGMA journal_mode = WAL");
        Execute("PRAGMA synchronous = FULL");
        // The feeds' pages are touched at random; keep a good share in memory.
        Execute("PRAGMA cache_size = -65536");
        Statement version(db_, "PRAGMA user_version");
        int found = version.Step() == SQLITE_ROW ? static_cast<int>(version.Int(0)) : 0;
        if (found > kSchemaVersion)
            throw StoreError(path + " holds schema version " + std::to_string(found) +
                             ", newer than this program's " + std::to_string(kSchemaVersion));
        Execute("BEGIN IMMEDIATE");
        Execute(kSchema);
        Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        Execute("COMMIT");
        begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
        commit_ = std::make_unique<Statement>(db_, "COMMIT");
        rollback_ = std::make_unique<Statement>(db_, "ROLLBACK");
        insertReport_ = std::make_unique<Statement>(
            db_, "INSERT INTO reports (url, title, reported_at) VALUES (?1, ?2, ?3)");
        upsertFeed_ = std::make_unique<Statement>(db_, kUpsertFeed);
        recent_ = std::make_unique<Statement>(
            db_, "SELECT url, title, last_report FROM feeds ORDER BY last_report DESC LIMIT ?1");
        count_ = std::make_unique<Statement>(db_, "SELECT count(*) FROM reports");
    } catch (...) {
        // The statements are finalised after this; close_v2 waits for them.
        sqlite3_close_v2(db_);
        throw;
    }
}

SqliteStore::~SqliteStore() {
    sqlite3_close_v2(db_);
}

void SqliteStore::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw StoreError(message);
    }
}

void SqliteStore::Fail(const std::string& what) {
    std::string message = what + ": " + sqlite3_errmsg(db_);
    if (!sqlite3_get_autocommit(db_)) {
        rollback_->Step();
        rollback_->Reset();
    }
    throw StoreError(message);
}

std::vector<FeedState> SqliteStore::CommitGroup(std::span<const Report> group) {
    std::vector<FeedState> states;
    states.reserve(group.size());
    int rc = begin_->Step();
    begin_->Reset();
    if (rc != SQLITE_DONE)
        Fail("cannot begin a transaction");
    for (const Report& report : group) {
        insertReport_->Bind(1, report.url);
        insertReport_->Bind(2, report.title);
        insertReport_->Bind(3, report.time);
        rc = insertReport_->Step();
        insertReport_->Reset();
        if (rc != SQLITE_DONE)
            Fail("cannot store a report");
        upsertFeed_->Bind(1, report.url);
        upsertFeed_->Bind(2, report.title);
        upsertFeed_->Bind(3, sqlite3_last_insert_rowid(db_));
        rc = upsertFeed_->Step();
        if (rc == SQLITE_ROW)
            states.push_back({report.url, upsertFeed_->Text(0), upsertFeed_->Int(1)});
        while (rc == SQLITE_ROW)
            rc = upsertFeed_->Step();
        upsertFeed_->Reset();
        if (rc != SQLITE_DONE)
            Fail("cannot store a feed");
    }
    rc = commit_->Step();
    commit_->Reset();
    if (rc != SQLITE_DONE)
        Fail("cannot commit");
    return states;
}

std::vector<FeedState> SqliteStore::RecentFeeds(std::size_t limit) {
    std::vector<FeedState> feeds;
    recent_->Bind(1, static_cast<std::int64_t>(limit));
    int rc;
    while ((rc = recent_->Step()) == SQLITE_ROW)
        feeds.push_back({recent_->Text(0), recent_->Text(1), recent_->Int(2)});
    recent_->Reset();
    if (rc != SQLITE_DONE)
        Fail("cannot read the feeds");
    return feeds;
}

std::int64_t SqliteStore::ReportCount() {
    int rc = count_->Step();
    std::int64_t count = rc == SQLITE_ROW ? count_->Int(0) : 0;
    count_->Reset();
    if (rc != SQLITE_ROW)
        Fail("cannot count the reports");
    return count;
}

}  // namespace service
