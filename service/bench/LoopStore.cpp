/*
 * Keeps reports and feeds in two SQLite files, each with its own connection and prepared
 * statements. Commit inserts a group of reports and remembers them as rows in memory; TakeDue
 * gives these up in batches, and Fold merges a batch into the feeds table. Commit and TakeDue
 * share the remembered rows without a lock, so they belong on one thread, while Fold uses only the
 * feeds connection.
 */
#include "service/bench/LoopStore.h"

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    title TEXT NOT NULL,
    reported_at INTEGER NOT NULL
);
)sql";

// `folded` is seeded with its single row only when empty, so reopening keeps the stored value and
// the UPDATE without a WHERE changes exactly that row.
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

// `last_report` holds a report id, not a time. A stored ("A", 7) merged with ("", 9) becomes ("A",
// 9): an empty title does not erase a known one.
constexpr const char* kUpsertFeed = R"sql(
INSERT INTO feeds (url, title, last_report) VALUES (?1, ?2, ?3)
ON CONFLICT (url) DO UPDATE SET
    title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE feeds.title END,
    last_report = max(feeds.last_report, excluded.last_report)
)sql";

[[noreturn]] void Die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bench: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// NOMUTEX turns off SQLite's own locking, so a connection must not be used by two threads at once.
sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        Die(db, "cannot open");
    return db;
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Die(db, sql);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        Die(db, sql);
    return stmt;
}

// Resetting before the check leaves the statement ready for its next run.
void Run(sqlite3_stmt* stmt, const char* what) {
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        Die(sqlite3_db_handle(stmt), what);
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    // SQLITE_STATIC makes no copy: `text` must stay alive and unchanged until the statement has
    // run.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

LoopStore::LoopStore(const std::string& path) : db_(Open(path)), feedsDb_(Open(path + "-feeds")) {
    Exec(db_, "PRAGMA journal_mode = WAL");
    Exec(db_, "PRAGMA synchronous = FULL");
    Exec(db_, "PRAGMA wal_autocheckpoint = 256");
    Exec(db_, "PRAGMA journal_size_limit = 1048576");
    Exec(db_, kSchema);
    Exec(feedsDb_, "PRAGMA journal_mode = WAL");
    // In WAL mode NORMAL does not sync at each commit, so a power cut may undo the latest folds;
    // FULL above syncs every commit of reports.
    Exec(feedsDb_, "PRAGMA synchronous = NORMAL");
    Exec(feedsDb_, "PRAGMA wal_autocheckpoint = 64");
    Exec(feedsDb_, "PRAGMA journal_size_limit = 262144");
    // A negative size is in KiB, so this is 64 MiB.
    Exec(feedsDb_, "PRAGMA cache_size = -65536");
    Exec(feedsDb_, kFeedsSchema);

    begin_ = Prepare(db_, "BEGIN IMMEDIATE");
    commit_ = Prepare(db_, "COMMIT");
    // Preparing needs the table to exist, so the schema has to run first.
    insert_ = Prepare(db_, "INSERT INTO reports (url, title, reported_at) VALUES (?1, ?2, ?3)");
    feedsBegin_ = Prepare(feedsDb_, "BEGIN IMMEDIATE");
    feedsCommit_ = Prepare(feedsDb_, "COMMIT");
    upsert_ = Prepare(feedsDb_, kUpsertFeed);
    setFolded_ = Prepare(feedsDb_, "UPDATE folded SET up_to = ?1");
}

LoopStore::~LoopStore() {
    // sqlite3_close refuses a connection that still has unfinalized statements.
    for (sqlite3_stmt* stmt :
         {begin_, commit_, insert_, feedsBegin_, feedsCommit_, upsert_, setFolded_})
        sqlite3_finalize(stmt);
    sqlite3_close(feedsDb_);
    sqlite3_close(db_);
}

void LoopStore::Commit(std::span<const Report> reports) {
    Run(begin_, "cannot begin");
    for (const Report& report : reports) {
        BindText(insert_, 1, report.url);
        BindText(insert_, 2, report.title);
        sqlite3_bind_int64(insert_, 3, report.time);
        Run(insert_, "cannot insert");
        // A URL reported twice waits as two rows, which the upsert merges later.
        unfolded_.push_back({report.url, report.title, sqlite3_last_insert_rowid(db_)});
    }
    Run(commit_, "cannot commit");
}

std::vector<LoopStore::Row> LoopStore::TakeDue() {
    std::vector<Row> due;
    // All or nothing: with 1000 rows waiting, a group of 30 more releases all 1030.
    if (unfolded_.size() >= kFoldFeeds)
        due.swap(unfolded_);
    return due;
}

void LoopStore::Fold(std::span<const Row> rows) {
    if (rows.empty())
        return;
    Run(feedsBegin_, "cannot begin the fold");
    for (const Row& row : rows) {
        BindText(upsert_, 1, row.url);
        BindText(upsert_, 2, row.title);
        sqlite3_bind_int64(upsert_, 3, row.id);
        Run(upsert_, "cannot fold");
    }
    // Takes the last row's id as the highest, so `rows` must be in commit order. It is written in
    // the same transaction as the feeds, so the two cannot disagree after a crash.
    sqlite3_bind_int64(setFolded_, 1, rows.back().id);
    Run(setFolded_, "cannot note the fold");
    Run(feedsCommit_, "cannot commit the fold");
}

}  // namespace bench
