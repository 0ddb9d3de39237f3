/*
 * Keeps what is known of each feed's checks in the feed_checks table, and joins it with the feeds
 * table of the attached feeds file. Due lists the URLs whose next check has come, TakeClaim
 * reserves one of them until a deadline, and Save stores the outcome and ends the claim.
 * Statements are prepared for a single call on the one connection, and a failing step surfaces as
 * a StoreError.
 */
#include "service/SqliteChecks.h"

#include <sqlite3.h>

#include <memory>

#include "service/SqliteStatement.h"
#include "service/SqliteStore.h"
#include "service/Store.h"

namespace service {
namespace {

constexpr const char* kWhat = "checks";

// ReadCheck reads these by position, so a change of order or number has to be made in both. Checks
// appends one more column and reads it as number 11. The query must name the table c.
constexpr const char* kColumns =
    "c.url, c.first_seen, c.checked_at, c.listed, c.ever_listed, c.listed_url, c.title, "
    "c.failures, c.next_check, c.etag, c.last_modified";

// A check from a row that starts with kColumns.
FeedCheck ReadCheck(SqliteStatement& s) {
    FeedCheck c;
    c.url = s.Text(0);
    c.firstSeen = s.Int(1);
    c.checkedAt = s.Int(2);
    c.listed = s.Int(3) != 0;
    c.everListed = s.Int(4) != 0;
    c.listedUrl = s.Text(5);
    c.title = s.Text(6);
    c.failures = static_cast<int>(s.Int(7));
    c.nextCheck = s.Int(8);
    c.etag = s.Text(9);
    c.lastModified = s.Text(10);
    return c;
}

}  // namespace

SqliteChecks::SqliteChecks(const std::string& path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error here and no empty one is made. With
    // NOMUTEX SQLite does no locking for the connection, so two threads must not use it at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open can still leave a handle that has to be closed; the message is copied
        // first because it belongs to that handle.
        sqlite3_close_v2(db_);
        throw StoreError("cannot open " + path + " for the checks: " + message);
    }
    // A lock held by another connection is waited for up to five seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    // A check lost in a crash is done again; it need not wait for the disk.
    sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // The feeds' last reports; only read here.
    char* attach =
        sqlite3_mprintf("ATTACH DATABASE %Q AS feeds_file", SqliteStore::FeedsPath(path).c_str());
    char* error = nullptr;
    int rc = sqlite3_exec(db_, attach, nullptr, nullptr, &error);
    sqlite3_free(attach);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        // The destructor does not run when the constructor throws, so the connection is closed
        // here.
        sqlite3_close_v2(db_);
        throw StoreError("cannot open the feeds of " + path + " for the checks: " + message);
    }
}

SqliteChecks::~SqliteChecks() {
    sqlite3_close_v2(db_);
}

std::vector<FeedCheck> SqliteChecks::Checks() {
    // The left join keeps a check whose feed has no row in the feeds file; its order is then 0.
    const std::string sql = std::string("SELECT ") + kColumns +
                            ", coalesce(f.last_report, 0) FROM feed_checks c "
                            "LEFT JOIN feeds_file.feeds f ON f.url = c.url";
    SqliteStatement s(db_, sql.c_str());
    std::vector<FeedCheck> checks;
    while (s.Next(kWhat)) {
        checks.push_back(ReadCheck(s));
        checks.back().order = s.Int(11);
    }
    return checks;
}

std::vector<FeedState> SqliteChecks::Unchecked(std::size_t limit) {
    // A row that TakeClaim inserted and Save has not yet filled has checked_at 0, so its feed
    // still counts as unchecked. The latest reported feeds come first, with their titles left
    // empty.
    SqliteStatement s(
        db_,
        "SELECT f.url, f.last_report FROM feeds_file.feeds f LEFT JOIN feed_checks c ON "
        "c.url = f.url "
        "WHERE c.url IS NULL OR c.checked_at = 0 ORDER BY f.last_report DESC LIMIT ?1");
    s.Bind(1, static_cast<std::int64_t>(limit));
    std::vector<FeedState> feeds;
    while (s.Next(kWhat))
        feeds.push_back({s.Text(0), "", s.Int(1)});
    return feeds;
}

Claim SqliteChecks::TakeClaim(const std::string& url, ClaimFor why, std::int64_t now,
                              std::int64_t freshAfter, std::int64_t until) {
    // The update below needs a row to claim. For a known URL the insert is ignored, which keeps
    // its first_seen.
    SqliteStatement insert(db_,
                           "INSERT OR IGNORE INTO feed_checks (url, first_seen) VALUES (?1, ?2)");
    insert.Bind(1, url).Bind(2, now).Next(kWhat);
    // Both conditions use ?3, bound to freshAfter for a report and to now otherwise. With
    // freshAfter 1000, a check made at 1000 is due again and one made at 1001 is not.
    const char* due = why == ClaimFor::kReport ? "(checked_at = 0 OR checked_at <= ?3)"
                                               : "(next_check <> 0 AND next_check <= ?3)";
    const std::string claimSql = std::string(
                                     "UPDATE feed_checks SET claim_until = ?2 "
                                     "WHERE url = ?1 AND claim_until < ?4 AND ") +
                                 due;
    // Testing and setting claim_until in one UPDATE lets one of two competing callers win, as long
    // as until is not before now. A claim until 500 still holds at 500 and can be taken over at
    // 501.
    SqliteStatement claim(db_, claimSql.c_str());
    claim.Bind(1, url).Bind(2, until).Bind(3, why == ClaimFor::kReport ? freshAfter : now);
    claim.Bind(4, now).Next(kWhat);
    Claim result;
    // The URL is the primary key, so the count is 0 or 1. It must be read before another write on
    // this connection replaces it.
    result.claimed = sqlite3_changes(db_) == 1;
    const std::string readSql =
        std::string("SELECT ") + kColumns + " FROM feed_checks c WHERE url = ?1";
    SqliteStatement read(db_, readSql.c_str());
    // The row is read whether or not the claim was won, so the caller gets the stored check either
    // way.
    read.Bind(1, url);
    if (read.Next(kWhat))
        result.check = ReadCheck(read);
    return result;
}

void SqliteChecks::Save(const FeedCheck& c) {
    // On a conflict first_seen is left out of the update, so the stored value stays whatever
    // c.firstSeen holds.
    SqliteStatement s(
        db_,
        "INSERT INTO feed_checks (url, first_seen, checked_at, listed, ever_listed, "
        "listed_url, title, failures, next_check, etag, last_modified, claim_until) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0) "
        "ON CONFLICT (url) DO UPDATE SET checked_at = ?3, listed = ?4, ever_listed = ?5, "
        "listed_url = ?6, title = ?7, failures = ?8, next_check = ?9, etag = ?10, "
        "last_modified = ?11, claim_until = 0");
    s.Bind(1, c.url).Bind(2, c.firstSeen).Bind(3, c.checkedAt);
    s.Bind(4, std::int64_t(c.listed)).Bind(5, std::int64_t(c.everListed));
    s.Bind(6, c.listedUrl).Bind(7, c.title).Bind(8, std::int64_t(c.failures));
    s.Bind(9, c.nextCheck).Bind(10, c.etag).Bind(11, c.lastModified);
    s.Next(kWhat);
}

std::vector<std::string> SqliteChecks::Due(std::int64_t now, std::size_t limit) {
    // This only reads: two callers may get the same URL, and TakeClaim decides between them. A
    // next_check of 0 means none is scheduled.
    SqliteStatement s(db_,
                      "SELECT url FROM feed_checks WHERE next_check <> 0 AND next_check <= ?1 "
                      "AND claim_until < ?1 ORDER BY next_check LIMIT ?2");
    s.Bind(1, now).Bind(2, static_cast<std::int64_t>(limit));
    std::vector<std::string> urls;
    while (s.Next(kWhat))
        urls.push_back(s.Text(0));
    return urls;
}

}  // namespace service
