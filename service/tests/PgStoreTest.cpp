#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "service/PgConnection.h"
#include "service/PgStore.h"
#include "service/tests/PgCluster.h"
#include "service/tests/PgSql.h"
#include "tests/support/PollUntil.h"

namespace {

using service::PgStore;
using service::Report;
using service::StoreError;

TEST(PgConnectionString, TellsADatabaseFromAFileAndRefusesPasswords) {
    struct Case {
        std::string db;
        bool postgres;
        std::string problem;  // a part of it; empty when there is none
    };
    const Case cases[] = {
        {"directory.db", false, ""},
        {"/var/lib/quillon-directory/directory.db", false, ""},
        {":memory:", false, ""},
        {"postgresql://quillon@db.example/directory", true, ""},
        {"postgres://db.example/directory?sslmode=require", true, ""},
        {"host=db.example dbname=directory user=quillon", true, ""},
        {"postgresql://quillon:s3cret@db.example/directory", true, "must not hold a password"},
        {"postgresql://db.example/directory?password=s3cret", true, "must not hold a password"},
        {"host=db.example password=s3cret", true, "must not hold a password"},
        {"host=db.example password='s3cret", true, "not a PostgreSQL connection string"},
        {"postgresql://quillon:s3%zzcret@db.example/", true, "not a PostgreSQL connection string"},
        {"host=db.example bogus=s3cret", true, "not a PostgreSQL connection string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service::IsPgConnectionString(c.db), c.postgres) << c.db;
        if (!c.postgres)
            continue;
        std::string problem = service::PgConnectionStringProblem(c.db);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "") << c.db;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.db << ": " << problem;
            EXPECT_EQ(problem.find("s3"), std::string::npos) << problem;
        }
    }
}

TEST(PgStore, CreatesAVersionedSchemaOnceAndRefusesANewerOne) {
    std::string db = PgCluster::Shared().CreateDatabase();
    // Instances that start at once on an empty database.
    std::atomic<int> failures{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i) {
        starters.emplace_back([&] {
            try {
                PgStore store(db, "starter");
            } catch (const StoreError& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& starter : starters)
        starter.join();
    EXPECT_EQ(failures, 0);
    PgSql sql(db);
    EXPECT_EQ(sql.Column("SELECT version FROM directory_schema"),
              std::vector<std::string>{std::to_string(PgStore::kSchemaVersion)});

    sql.Column("UPDATE directory_schema SET version = 99");
    try {
        PgStore newer(db, "newer");
        ADD_FAILURE() << "opened a store of a newer schema";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
}

TEST(PgStore, InstancesWritingTheSameFeedsAtOnceLoseNothingAndAgreeOnTitles) {
    std::string db = PgCluster::Shared().CreateDatabase();
    constexpr int kWriters = 4, kGroups = 40, kFeeds = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            PgStore store(db, "writer" + std::to_string(w));
            for (int g = 0; g < kGroups; ++g) {
                // Half the writers walk the feeds backwards: row locks taken
                // in group order would deadlock.
                std::vector<Report> group;
                for (int f = 0; f < kFeeds; ++f) {
                    int feed = w % 2 ? kFeeds - 1 - f : f;
                    std::string title =
                        (g + f) % 3 ? "w" + std::to_string(w) + "g" + std::to_string(g) : "";
                    group.push_back({"http://same.test/" + std::to_string(feed), title, g});
                }
                try {
                    store.CommitGroup(group);
                } catch (const StoreError& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);

    PgStore store(db, "reader");
    EXPECT_EQ(store.ReportCount(), kWriters * kGroups * kFeeds);
    // Each feed shows the title of its newest report that had one, and
    // the order of its newest report, whichever instance committed last.
    PgSql sql(db);
    auto expected = sql.Column(
        "SELECT f.url || ' ' || f.title || ' ' || f.last_report FROM feeds f ORDER BY url");
    auto fromReports = sql.Column(R"sql(
        SELECT r.url || ' ' ||
               (SELECT t.title FROM reports t WHERE t.url = r.url AND t.title <> ''
                ORDER BY t.id DESC LIMIT 1) || ' ' || max(r.id)
        FROM reports r GROUP BY r.url ORDER BY r.url)sql");
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(kFeeds));
    EXPECT_EQ(expected, fromReports);
}

TEST(PgStore, OrdersTakenWithAGroupServeOnlyANextGroupThatFollowsAtOnce) {
    std::string db = PgCluster::Shared().CreateDatabase();
    PgStore a(db, "a"), b(db, "b");
    auto order = [](PgStore& store, const std::string& url) {
        const Report group[] = {{url, "T", 1}};
        return store.CommitGroup(group).at(0).order;
    };
    order(a, "http://a1.test/");  // takes orders for a's next group too
    std::int64_t other = order(b, "http://b.test/");
    std::this_thread::sleep_for(PgStore::kSpareLife * 2);
    // Listed behind b's report, committed earlier, it would look older.
    EXPECT_GT(order(a, "http://a2.test/"), other);
}

TEST(PgStore, AGroupWhoseOrdersWereHandedOutTwiceTakesNewOnes) {
    // What a crash can do to orders taken without waiting for the disk: the
    // sequence comes back behind what it had handed out.
    std::string db = PgCluster::Shared().CreateDatabase();
    PgStore first(db, "first");
    const Report before[] = {{"http://before.test/", "Before", 1}};
    std::int64_t taken = first.CommitGroup(before).at(0).order;
    PgSql sql(db);
    sql.Column("SELECT setval('report_order', " + std::to_string(taken) + ", false)");

    PgStore second(db, "second");
    const Report after[] = {{"http://after.test/", "After", 2}};
    std::vector<service::FeedState> states;
    ASSERT_NO_THROW(states = second.CommitGroup(after));
    EXPECT_GT(states.at(0).order, taken);
    EXPECT_EQ(second.ReportCount(), 2);
    EXPECT_EQ(sql.Column("SELECT url || ' ' || id FROM reports ORDER BY id"),
              (std::vector<std::string>{"http://before.test/ " + std::to_string(taken),
                                        "http://after.test/ " + std::to_string(states[0].order)}));
}

TEST(PgStore, ReconnectsAfterTheServerRestartsOrReturns) {
    std::unique_ptr<PgCluster> own = PgCluster::Own();
    PgCluster& cluster = *own;
    std::string db = cluster.CreateDatabase();
    PgStore store(db, "test");
    const Report first[] = {{"http://one.test/", "One", 1}};
    store.CommitGroup(first);

    // A restart while the store is idle: the next group goes through at once.
    cluster.Stop();
    cluster.Start();
    const Report second[] = {{"http://two.test/", "Two", 2}};
    EXPECT_NO_THROW(store.CommitGroup(second));

    // While the server is away every group fails; once it is back they
    // succeed again, without a new store.
    cluster.Stop();
    const Report third[] = {{"http://three.test/", "Three", 3}};
    EXPECT_THROW(store.CommitGroup(third), StoreError);
    EXPECT_THROW(store.RecentFeeds(10), StoreError);
    cluster.Start();
    EXPECT_TRUE(PollUntil([&] {
        try {
            store.CommitGroup(third);
            return true;
        } catch (const StoreError&) {
            return false;
        }
    }));
    EXPECT_EQ(store.ReportCount(), 3);
    auto recent = store.RecentFeeds(10);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].title, "Three");
}

TEST(PgStore, ADatabaseThatIsDownGivesOneLine) {
    PgCluster& cluster = PgCluster::Shared();
    std::string conninfo = "host=" + (cluster.dir() / "nowhere").string() + " dbname=directory";
    try {
        PgStore store(conninfo, "test");
        ADD_FAILURE() << "connected to nothing";
    } catch (const StoreError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("cannot connect to the database: ", 0), 0u) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

}  // namespace
