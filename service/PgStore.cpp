#include "service/PgStore.h"

#include <algorithm>
#include <map>

#include "service/OwnCommits.h"
#include "service/PgConnection.h"

namespace service {
namespace {

// Orders come from `report_order`; a feed keeps its newest order and the
// order of the report its title came from, so reports committed by several
// instances in any order leave the same row. `changed_by` is the writing
// transaction, which lets a reader pick up every change since a snapshot.
constexpr const char* kSchemaV1[] = {
    "CREATE SEQUENCE report_order AS bigint",
    R"sql(CREATE TABLE reports (
        id bigint PRIMARY KEY,
        url text NOT NULL,
        title text NOT NULL,
        reported_at bigint NOT NULL))sql",
    R"sql(CREATE TABLE feeds (
        url text PRIMARY KEY,
        title text NOT NULL,
        title_order bigint NOT NULL,
        last_report bigint NOT NULL,
        changed_by xid8 NOT NULL))sql",
    "CREATE INDEX feeds_by_last_report ON feeds (last_report)",
    "CREATE INDEX feeds_by_change ON feeds (changed_by)",
};

// Taken by every instance that sets up the schema, so two that start at
// once do not both create it.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7152350717306826100)";

// An order that is taken already fails the whole group (unique_violation):
// see CommitGroup.
constexpr const char* kInsertReports = R"sql(
INSERT INTO reports (id, url, title, reported_at)
SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::bigint[])
)sql";

constexpr const char* kUniqueViolation = "23505";

// One row per feed, in the order of the URLs, so that two instances that
// write the same feeds lock them in the same order and never deadlock.
constexpr const char* kUpsertFeeds = R"sql(
INSERT INTO feeds (url, title, title_order, last_report, changed_by)
SELECT u, t, o_t, o, pg_current_xact_id()
FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[]) AS g(u, t, o_t, o)
ON CONFLICT (url) DO UPDATE SET
    title = CASE WHEN excluded.title_order > feeds.title_order
                 THEN excluded.title ELSE feeds.title END,
    title_order = GREATEST(feeds.title_order, excluded.title_order),
    last_report = GREATEST(feeds.last_report, excluded.last_report),
    changed_by = excluded.changed_by
RETURNING url, title, last_report, changed_by
)sql";

std::string TextArray(const std::vector<const std::string*>& items) {
    std::string out = "{";
    for (const std::string* item : items) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char c : *item) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Worth sending again: the connection went, or the server gave up on the
// transaction for a reason of the moment (serialization, deadlock, shutdown).
bool Retryable(const PgError& e) {
    return e.connectionLost || e.sqlState.starts_with("40") || e.sqlState.starts_with("57") ||
           e.sqlState.starts_with("08");
}

void Prepare(PgConnection& c) {
    c.Prepare("begin", "BEGIN");
    c.Prepare("commit", "COMMIT");
    // For transactions whose loss in a crash costs nothing: taking orders
    // (a group that uses them is committed later, and its sync takes the
    // sequence's step to disk with it) and notices (the poll makes up for
    // one). They need not wait for the server's disk.
    c.Prepare("commit_unsynced", "SELECT set_config('synchronous_commit', 'off', true)");
    c.Prepare("orders", "SELECT nextval('report_order') FROM generate_series(1, $1::integer)");
    c.Prepare("insert_reports", kInsertReports);
    c.Prepare("upsert_feeds", kUpsertFeeds);
    c.Prepare("notify", "SELECT pg_notify($1, $2)");
    c.Prepare("recent",
              "SELECT url, title, last_report FROM feeds ORDER BY last_report DESC LIMIT $1");
    c.Prepare("count", "SELECT count(*) FROM reports");
    c.Prepare("report", "SELECT url, title, reported_at FROM reports WHERE id = $1");
    // A 200 promises a durable report; a server configured not to wait for
    // its disk would break that promise.
    c.Run(
        "SELECT set_config('synchronous_commit', 'on', false) "
        "WHERE current_setting('synchronous_commit') = 'off'");
}

// Version 2: what the service found when it fetched each reported URL
// itself (see PgChecks); times in milliseconds. `claim_until` lets one
// instance at a time check a URL; `changed_by` lets the others follow.
constexpr const char* kSchemaV2[] = {
    R"sql(CREATE TABLE feed_checks (
        url text PRIMARY KEY,
        first_seen bigint NOT NULL,
        checked_at bigint NOT NULL DEFAULT 0,
        listed boolean NOT NULL DEFAULT false,
        ever_listed boolean NOT NULL DEFAULT false,
        listed_url text NOT NULL DEFAULT '',
        title text NOT NULL DEFAULT '',
        failures integer NOT NULL DEFAULT 0,
        next_check bigint NOT NULL DEFAULT 0,
        etag text NOT NULL DEFAULT '',
        last_modified text NOT NULL DEFAULT '',
        claim_until bigint NOT NULL DEFAULT 0,
        changed_by xid8 NOT NULL DEFAULT pg_current_xact_id()))sql",
    "CREATE INDEX feed_checks_by_next_check ON feed_checks (next_check) WHERE next_check <> 0",
    "CREATE INDEX feed_checks_by_change ON feed_checks (changed_by)",
};

void CreatePgCheckSchema(PgConnection& c) {
    for (const char* statement : kSchemaV2)
        c.Run(statement);
}

}  // namespace

void EnsurePgSchema(PgConnection& c) {
    c.Run("BEGIN");
    c.Run(kSchemaLock);
    c.Run("CREATE TABLE IF NOT EXISTS directory_schema (version integer NOT NULL)");
    int found =
        static_cast<int>(c.Run("SELECT coalesce(max(version), 0) FROM directory_schema").Int(0, 0));
    if (found > PgStore::kSchemaVersion) {
        c.Run("ROLLBACK");
        throw StoreError("the database holds schema version " + std::to_string(found) +
                         ", newer than this program's " + std::to_string(PgStore::kSchemaVersion));
    }
    if (found == 0) {
        for (const char* statement : kSchemaV1)
            c.Run(statement);
    }
    // Later versions migrate here, one step at a time from `found`.
    if (found < 2)
        CreatePgCheckSchema(c);
    if (found < PgStore::kSchemaVersion) {
        c.Prepare("schema_version", "INSERT INTO directory_schema (version) VALUES ($1)");
        c.Execute("schema_version", {std::to_string(PgStore::kSchemaVersion)});
    }
    c.Run("COMMIT");
}

PgStore::PgStore(std::string conninfo, std::string instance, OwnCommits* own,
                 std::chrono::milliseconds noticeGap)
    : conninfo_(std::move(conninfo)),
      instance_(std::move(instance)),
      own_(own),
      noticeGap_(noticeGap) {
    auto connection = std::make_unique<PgConnection>(conninfo_);
    EnsurePgSchema(*connection);
    Prepare(*connection);
    connection_ = std::move(connection);
}

PgStore::~PgStore() = default;

PgConnection& PgStore::Connection() {
    if (connection_ && !connection_->StillOpen())
        connection_.reset();
    if (connection_)
        return *connection_;
    if (std::chrono::steady_clock::now() < nextAttempt_)
        throw StoreError("the database is unreachable");
    try {
        auto connection = std::make_unique<PgConnection>(conninfo_);
        Prepare(*connection);
        connection_ = std::move(connection);
    } catch (const StoreError&) {
        nextAttempt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        throw;
    }
    return *connection_;
}

std::vector<FeedState> PgStore::CommitGroup(std::span<const Report> group) {
    if (group.empty())
        return {};
    std::vector<std::int64_t> orders;
    if (spareOrders_.size() >= group.size() &&
        std::chrono::steady_clock::now() - sparesTaken_ < kSpareLife)
        orders.assign(spareOrders_.begin(), spareOrders_.begin() + group.size());
    spareOrders_.clear();
    // After a failed attempt the group's first order tells what became of
    // it. The attempt may have committed though its answer was lost (or
    // commit yet, if the server has not seen the connection go): then the
    // report there is ours, and only the feeds' states are still wanted.
    // Another report there means the orders were handed out twice (taken
    // by a transaction that did not wait for the disk, before a crash), so
    // the group takes new ones.
    bool unsure = false;
    for (int attempt = 0;; ++attempt) {
        try {
            if (unsure && !orders.empty()) {
                switch (Holder(group.front(), orders.front())) {
                    case OrderHolder::kThisGroup:
                        return WriteGroup(group, orders, false);
                    case OrderHolder::kAnother:
                        orders.clear();
                        break;
                    case OrderHolder::kNone:
                        break;
                }
            }
            if (orders.empty())
                orders = TakeOrders(group.size());
            return WriteGroup(group, orders, true);
        } catch (const PgError& e) {
            // The connection is in an unknown state.
            connection_.reset();
            if (attempt == 3 || !(Retryable(e) || e.sqlState == kUniqueViolation))
                throw;
            unsure = true;
        }
    }
}

std::vector<std::int64_t> PgStore::TakeOrders(std::size_t count) {
    auto results = Connection().Pipeline({
        {"begin", {}},
        {"commit_unsynced", {}},
        {"orders", {std::to_string(count)}},
        {"commit", {}},
    });
    const PgResult& result = results[2];
    std::vector<std::int64_t> orders;
    for (int row = 0; row < result.Rows(); ++row)
        orders.push_back(result.Int(row, 0));
    if (orders.size() != count)
        throw StoreError("the database gave " + std::to_string(orders.size()) + " orders for " +
                         std::to_string(count) + " reports");
    return orders;
}

PgStore::OrderHolder PgStore::Holder(const Report& first, std::int64_t order) {
    PgResult result = Connection().Execute("report", {std::to_string(order)});
    if (result.Rows() == 0)
        return OrderHolder::kNone;
    bool same = result.Text(0, 0) == first.url && result.Text(0, 1) == first.title &&
                result.Int(0, 2) == first.time;
    return same ? OrderHolder::kThisGroup : OrderHolder::kAnother;
}

std::vector<FeedState> PgStore::WriteGroup(std::span<const Report> group,
                                           const std::vector<std::int64_t>& orders,
                                           bool insertReports) {
    // A feed reported twice in the group is written once: one statement
    // may not change a row twice.
    struct Merged {
        const std::string* url = nullptr;
        const std::string* title = nullptr;
        std::int64_t titleOrder = 0;
        std::int64_t last = 0;
    };
    static const std::string kNoTitle;
    std::map<std::string_view, Merged> feeds;  // by URL bytes
    std::vector<const std::string*> urls, titles;
    std::vector<std::int64_t> times;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Report& report = group[i];
        urls.push_back(&report.url);
        titles.push_back(&report.title);
        times.push_back(report.time);
        Merged& feed = feeds[report.url];
        feed.url = &report.url;
        feed.last = orders[i];
        if (!report.title.empty()) {
            feed.title = &report.title;
            feed.titleOrder = orders[i];
        }
    }
    std::vector<const std::string*> feedUrls, feedTitles;
    std::vector<std::int64_t> titleOrders, lasts;
    for (const auto& [url, feed] : feeds) {
        feedUrls.push_back(feed.url);
        feedTitles.push_back(feed.title ? feed.title : &kNoTitle);
        titleOrders.push_back(feed.titleOrder);
        lasts.push_back(feed.last);
    }

    // The next group's orders come with this one: under load it starts at
    // once, and is spared a round trip and a transaction of its own.
    std::size_t spares = std::max<std::size_t>(64, 2 * group.size());
    std::vector<PgConnection::Call> calls{{"begin", {}}};
    if (insertReports)
        calls.push_back(
            {"insert_reports",
             {PgIntArray(orders), TextArray(urls), TextArray(titles), PgIntArray(times)}});
    calls.push_back(
        {"upsert_feeds",
         {TextArray(feedUrls), TextArray(feedTitles), PgIntArray(titleOrders), PgIntArray(lasts)}});
    calls.push_back({"orders", {std::to_string(spares)}});
    calls.push_back({"commit", {}});
    // Under way before the commit can be seen, until it is recorded.
    struct UnderWay {
        OwnCommits* own;
        explicit UnderWay(OwnCommits* commits) : own(commits) {
            if (own != nullptr)
                own->Begin();
        }
        ~UnderWay() {
            if (own != nullptr)
                own->End();
        }
    } underWay(own_);
    auto results = Connection().Pipeline(calls);
    const std::size_t last = results.size() - 1;
    if (results[last].Command() != "COMMIT")
        throw PgError("the database did not commit: " + results[last].Command(), "", false);
    const PgResult& spared = results[last - 1];
    for (int row = 0; row < spared.Rows(); ++row)
        spareOrders_.push_back(spared.Int(row, 0));
    sparesTaken_ = std::chrono::steady_clock::now();
    const PgResult& upserted = results[last - 2];
    if (own_ != nullptr)
        own_->Add(std::stoull(upserted.Text(0, 3)));
    unannounced_ = true;
    Idle();  // announces at once unless the previous notice is too recent

    std::vector<FeedState> states;
    states.reserve(static_cast<std::size_t>(upserted.Rows()));
    for (int row = 0; row < upserted.Rows(); ++row)
        states.push_back({upserted.Text(row, 0), upserted.Text(row, 1), upserted.Int(row, 2)});
    return states;
}

// Its own transaction, after the commit: a notice in the group's
// transaction would hold the server's notification lock while the commit
// syncs. A notice that is lost with the connection is made up for by the
// followers' poll.
void PgStore::Announce() {
    if (!connection_)
        return;
    try {
        connection_->Post({
            {"begin", {}},
            {"commit_unsynced", {}},
            {"notify", {kChannel, instance_}},
            {"commit", {}},
        });
    } catch (const PgError&) {
        connection_.reset();  // in an unknown state; the next call connects again
        return;
    }
    lastNotice_ = std::chrono::steady_clock::now();
    unannounced_ = false;
}

std::chrono::milliseconds PgStore::Idle() {
    if (!unannounced_)
        return std::chrono::milliseconds(0);
    auto wait = lastNotice_ + noticeGap_ - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
        Announce();
        return std::chrono::milliseconds(0);
    }
    return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

std::vector<FeedState> PgStore::RecentFeeds(std::size_t limit) {
    PgResult result = Connection().Execute("recent", {std::to_string(limit)});
    std::vector<FeedState> feeds;
    feeds.reserve(static_cast<std::size_t>(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row)
        feeds.push_back({result.Text(row, 0), result.Text(row, 1), result.Int(row, 2)});
    return feeds;
}

std::int64_t PgStore::ReportCount() {
    return Connection().Execute("count").Int(0, 0);
}

}  // namespace service
