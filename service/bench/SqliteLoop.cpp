// The ingestion peer: the service's durable work as a plain loop on the
// store's two SQLite files, one connection each, with nothing around it:
//   bench_sqlite_loop DB ROWS_PER_COMMIT SECONDS
// The schema, pragmas and statements are the store's: each commit inserts
// ROWS_PER_COMMIT reports of distinct feeds in one synced WAL transaction,
// and every 1024 distinct feeds they are upserted into the feeds table of
// DB-feeds in a transaction of their own. Prints "ROWS_PER_SECOND P99_MS", the p99 being
// that of one commit from its BEGIN to its synced COMMIT.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    title TEXT NOT NULL,
    reported_at INTEGER NOT NULL
);
)sql";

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

constexpr const char* kUpsertFeed = R"sql(
INSERT INTO feeds (url, title, last_report) VALUES (?1, ?2, ?3)
ON CONFLICT (url) DO UPDATE SET
    title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE feeds.title END,
    last_report = max(feeds.last_report, excluded.last_report)
)sql";

constexpr std::size_t kFoldFeeds = 1024;

[[noreturn]] void Die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bench_sqlite_loop: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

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

void Run(sqlite3_stmt* stmt, const char* what) {
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        Die(sqlite3_db_handle(stmt), what);
}

struct Row {
    std::string url;
    std::string title;
    std::int64_t id = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_sqlite_loop DB ROWS_PER_COMMIT SECONDS\n");
        return 2;
    }
    const std::size_t perCommit = std::strtoul(argv[2], nullptr, 10);
    const double seconds = std::strtod(argv[3], nullptr);
    if (perCommit == 0 || seconds <= 0) {
        std::fprintf(stderr, "bench_sqlite_loop: ROWS_PER_COMMIT and SECONDS must be positive\n");
        return 2;
    }
    sqlite3* db = Open(argv[1]);
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "PRAGMA synchronous = FULL");
    Exec(db, "PRAGMA wal_autocheckpoint = 256");
    Exec(db, "PRAGMA journal_size_limit = 1048576");
    Exec(db, kSchema);
    sqlite3* feedsDb = Open(std::string(argv[1]) + "-feeds");
    Exec(feedsDb, "PRAGMA journal_mode = WAL");
    Exec(feedsDb, "PRAGMA synchronous = NORMAL");
    Exec(feedsDb, "PRAGMA wal_autocheckpoint = 64");
    Exec(feedsDb, "PRAGMA journal_size_limit = 262144");
    Exec(feedsDb, "PRAGMA cache_size = -65536");
    Exec(feedsDb, kFeedsSchema);

    sqlite3_stmt* begin = Prepare(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* commit = Prepare(db, "COMMIT");
    sqlite3_stmt* insert =
        Prepare(db, "INSERT INTO reports (url, title, reported_at) VALUES (?1, ?2, ?3)");
    sqlite3_stmt* feedsBegin = Prepare(feedsDb, "BEGIN IMMEDIATE");
    sqlite3_stmt* feedsCommit = Prepare(feedsDb, "COMMIT");
    sqlite3_stmt* upsert = Prepare(feedsDb, kUpsertFeed);
    sqlite3_stmt* setFolded = Prepare(feedsDb, "UPDATE folded SET up_to = ?1");

    std::vector<Row> unfolded;
    unfolded.reserve(kFoldFeeds + perCommit);
    std::vector<double> commits;
    std::uint64_t rows = 0;
    std::string url, title;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    Clock::time_point at = start;
    while (at < end) {
        Run(begin, "cannot begin");
        for (std::size_t i = 0; i < perCommit; ++i) {
            ++rows;
            url = "http://bench.test/" + std::to_string(rows) + "/rss.xml";
            title = "Bench feed " + std::to_string(rows);
            sqlite3_bind_text(insert, 1, url.data(), static_cast<int>(url.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, title.data(), static_cast<int>(title.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(insert, 3, now);
            Run(insert, "cannot insert");
            unfolded.push_back({url, title, sqlite3_last_insert_rowid(db)});
        }
        Run(commit, "cannot commit");
        const auto done = Clock::now();
        commits.push_back(std::chrono::duration<double, std::milli>(done - at).count());
        at = done;
        if (unfolded.size() >= kFoldFeeds) {
            Run(feedsBegin, "cannot begin the fold");
            for (const Row& row : unfolded) {
                sqlite3_bind_text(upsert, 1, row.url.data(), static_cast<int>(row.url.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(upsert, 2, row.title.data(), static_cast<int>(row.title.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_int64(upsert, 3, row.id);
                Run(upsert, "cannot fold");
            }
            sqlite3_bind_int64(setFolded, 1, unfolded.back().id);
            Run(setFolded, "cannot note the fold");
            Run(feedsCommit, "cannot commit the fold");
            unfolded.clear();
            at = Clock::now();
        }
    }
    const double elapsed = std::chrono::duration<double>(at - start).count();
    std::sort(commits.begin(), commits.end());
    const double p99 = commits[std::min(commits.size() - 1, commits.size() * 99 / 100)];
    std::printf("%.0f %.3f\n", static_cast<double>(rows) / elapsed, p99);

    for (sqlite3_stmt* stmt : {begin, commit, insert, feedsBegin, feedsCommit, upsert, setFolded})
        sqlite3_finalize(stmt);
    sqlite3_close(feedsDb);
    sqlite3_close(db);
    return 0;
}
