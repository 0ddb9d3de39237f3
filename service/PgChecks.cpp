/*
 * Keeps the feed checks in PostgreSQL tables that several instances share, over one connection
 * whose statements are prepared when it opens. The public methods pass a lambda to Retrying, which
 * takes a live connection from Connection() and runs the lambda, once more on a new connection if
 * the first was lost. Check rows are read back by Row, which depends on the column order of
 * kColumns. Claims and saves stamp the rows they update with their transaction's id; Changed()
 * compares these stamps with since_ to find what was written since its last call.
 */
#include "service/PgChecks.h"

#include "service/PgConnection.h"

namespace service {
namespace {

// Row reads these by position, so a change of order here needs the same change there. The booleans
// are cast to int because their text would be t or f, which PgResult::Int reads as 0. A check
// whose URL has no row in feeds gets 0 as its last report.
constexpr const char* kColumns =
    "c.url, c.first_seen, c.checked_at, c.listed::int, c.ever_listed::int, c.listed_url, "
    "c.title, c.failures, c.next_check, c.etag, c.last_modified, "
    "coalesce(f.last_report, 0)";

FeedCheck Row(const PgResult& r, int row) {
    FeedCheck c;
    c.url = r.Text(row, 0);
    c.firstSeen = r.Int(row, 1);
    c.checkedAt = r.Int(row, 2);
    c.listed = r.Int(row, 3) != 0;
    c.everListed = r.Int(row, 4) != 0;
    c.listedUrl = r.Text(row, 5);
    c.title = r.Text(row, 6);
    c.failures = static_cast<int>(r.Int(row, 7));
    c.nextCheck = r.Int(row, 8);
    c.etag = r.Text(row, 9);
    c.lastModified = r.Text(row, 10);
    c.order = r.Int(row, 11);
    return c;
}

std::vector<FeedCheck> Rows(const PgResult& r) {
    std::vector<FeedCheck> checks;
    for (int row = 0; row < r.Rows(); ++row)
        checks.push_back(Row(r, row));
    return checks;
}

// Prepared statements belong to one connection, so this runs on each new one before its first use.
void Prepare(PgConnection& c) {
    const std::string select = std::string("SELECT ") + kColumns +
                               " FROM feed_checks c LEFT JOIN feeds f ON f.url = c.url";
    c.Prepare("begin", "BEGIN");
    c.Prepare("commit", "COMMIT");
    c.Prepare("checks", select.c_str());
    c.Prepare("check", (select + " WHERE c.url = $1").c_str());
    c.Prepare("changed", (select + " WHERE c.changed_by >= $1::xid8").c_str());
    // The oldest transaction still running: those with lower ids have ended, so what they
    // committed is visible to the next statement.
    c.Prepare("since", "SELECT pg_snapshot_xmin(pg_current_snapshot())::text");
    c.Prepare("unchecked",
              "SELECT f.url, f.last_report FROM feeds f LEFT JOIN feed_checks c ON c.url = f.url "
              "WHERE c.url IS NULL OR c.checked_at = 0 ORDER BY f.last_report DESC LIMIT $1");
    // Gives the claim a row to lock, since FOR UPDATE cannot lock one that does not exist. A row
    // already there keeps its first_seen.
    c.Prepare("seen",
              "INSERT INTO feed_checks (url, first_seen) VALUES ($1, $2) "
              "ON CONFLICT (url) DO NOTHING");
    // A row another instance is claiming is skipped, not waited for.
    c.Prepare("claim_report",
              "UPDATE feed_checks SET claim_until = $2, changed_by = pg_current_xact_id() "
              "WHERE url = (SELECT url FROM feed_checks WHERE url = $1 AND claim_until < $4 "
              "AND (checked_at = 0 OR checked_at <= $3) FOR UPDATE SKIP LOCKED) RETURNING url");
    // Differs from claim_report in needing a scheduled check that has come due; next_check 0 means
    // none is scheduled. In both, a lease with claim_until 100 still holds at 100 and can be taken
    // over at 101.
    c.Prepare("claim_background",
              "UPDATE feed_checks SET claim_until = $2, changed_by = pg_current_xact_id() "
              "WHERE url = (SELECT url FROM feed_checks WHERE url = $1 AND claim_until < $4 "
              "AND next_check <> 0 AND next_check <= $3 FOR UPDATE SKIP LOCKED) RETURNING url");
    // An update leaves first_seen alone, and sets claim_until to 0 so that the lease ends with the
    // save.
    c.Prepare("save",
              "INSERT INTO feed_checks (url, first_seen, checked_at, listed, ever_listed, "
              "listed_url, title, failures, next_check, etag, last_modified) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
              "ON CONFLICT (url) DO UPDATE SET checked_at = $3, listed = $4, ever_listed = $5, "
              "listed_url = $6, title = $7, failures = $8, next_check = $9, etag = $10, "
              "last_modified = $11, claim_until = 0, changed_by = pg_current_xact_id()");
    // Takes no lease: another instance may claim a URL after it was returned here, which is why
    // claim_background tests the same conditions again.
    c.Prepare("due",
              "SELECT url FROM feed_checks WHERE next_check <> 0 AND next_check <= $1 "
              "AND claim_until < $1 ORDER BY next_check LIMIT $2");
}

}  // namespace

PgChecks::PgChecks(std::string conninfo) : conninfo_(std::move(conninfo)) {
    Connection();
    // Read before a caller can ask for Checks(), so a row written after that reading is still
    // found by the first Changed().
    since_ = std::stoull(connection_->Execute("since").Text(0, 0));
}

// Defined here because deleting the connection needs the complete PgConnection, which the header
// only declares.
PgChecks::~PgChecks() = default;

PgConnection& PgChecks::Connection() {
    if (connection_ && !connection_->StillOpen())
        connection_.reset();
    if (!connection_) {
        auto connection = std::make_unique<PgConnection>(conninfo_);
        // Prepared before it is stored: if a statement fails, connection_ stays empty and the next
        // call starts afresh.
        Prepare(*connection);
        connection_ = std::move(connection);
    }
    return *connection_;
}

// Once more on a fresh connection when the first one was lost.
template <class Call>
auto PgChecks::Retrying(Call call) {
    try {
        return call(Connection());
    } catch (const PgError& e) {
        // Dropped after other errors too, since a failed pipeline can leave the connection in
        // pipeline mode or inside a transaction.
        connection_.reset();
        if (!e.connectionLost)
            throw;
        return call(Connection());
    }
}

std::vector<FeedCheck> PgChecks::Checks() {
    return Retrying([](PgConnection& c) { return Rows(c.Execute("checks")); });
}

std::vector<FeedState> PgChecks::Unchecked(std::size_t limit) {
    return Retrying([&](PgConnection& c) {
        PgResult r = c.Execute("unchecked", {std::to_string(limit)});
        std::vector<FeedState> feeds;
        for (int row = 0; row < r.Rows(); ++row)
            feeds.push_back({r.Text(row, 0), "", r.Int(row, 1)});
        return feeds;
    });
}

Claim PgChecks::TakeClaim(const std::string& url, ClaimFor why, std::int64_t now,
                          std::int64_t freshAfter, std::int64_t until) {
    return Retrying([&](PgConnection& c) {
        const char* claim = why == ClaimFor::kReport ? "claim_report" : "claim_background";
        // For a report this is compared with checked_at: with freshAfter 900, a feed checked at
        // 900 can be claimed and one checked at 901 cannot. Otherwise it is compared with
        // next_check.
        std::string due = std::to_string(why == ClaimFor::kReport ? freshAfter : now);
        // The results are read by position below, so the order matters. The check is read after
        // the commit, and so is returned even when the claim was refused.
        auto results = c.Pipeline({
            {"begin", {}},
            {"seen", {url, std::to_string(now)}},
            {claim, {url, std::to_string(until), due, std::to_string(now)}},
            {"commit", {}},
            {"check", {url}},
        });
        Claim result;
        result.claimed = results[2].Rows() == 1;
        if (results[4].Rows() == 1)
            result.check = Row(results[4], 0);
        return result;
    });
}

void PgChecks::Save(const FeedCheck& k) {
    Retrying([&](PgConnection& c) {
        c.Execute("save", {k.url, std::to_string(k.firstSeen), std::to_string(k.checkedAt),
                           k.listed ? "true" : "false", k.everListed ? "true" : "false",
                           k.listedUrl, k.title, std::to_string(k.failures),
                           std::to_string(k.nextCheck), k.etag, k.lastModified});
        return 0;
    });
}

std::vector<std::string> PgChecks::Due(std::int64_t now, std::size_t limit) {
    return Retrying([&](PgConnection& c) {
        PgResult r = c.Execute("due", {std::to_string(now), std::to_string(limit)});
        std::vector<std::string> urls;
        for (int row = 0; row < r.Rows(); ++row)
            urls.push_back(r.Text(row, 0));
        return urls;
    });
}

std::vector<FeedCheck> PgChecks::Changed() {
    return Retrying([&](PgConnection& c) {
        std::uint64_t next = std::stoull(c.Execute("since").Text(0, 0));
        // A transaction still running keeps the start of the range back: if 103 runs while 104 to
        // 110 have ended, next is 103, and the following call returns rows of 104 to 110 again
        // along with those of 103. The minimum covers ids that have gone back: after 500, a
        // reading of 40 reads from 40.
        auto checks = Rows(c.Execute("changed", {std::to_string(std::min(since_, next))}));
        // Moved on only after the read succeeded, so a retry covers the same range.
        since_ = next;
        return checks;
    });
}

}  // namespace service
