// Several quillon-directory processes on one PostgreSQL database.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "service/tests/PgCluster.h"
#include "service/tests/PgSql.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ReportSenders.h"
#include "service/tests/ServiceProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kListing = "/podcast/biblio.php?Nread=10000";

class PgProcess : public ::testing::Test {
protected:
    // The run's server, or one of the test's own for a test that takes it
    // away.
    explicit PgProcess(bool ownServer = false) : own_(ownServer ? PgCluster::Own() : nullptr) {}

    // Storing and listing reports as they come; checking feeds has tests of its own.
    std::vector<std::string> Serve(const std::string& db) {
        return {"--listen", "127.0.0.1:0",   "--db", db,         "--threads",
                "2",        "--report-rate", "0",    "--verify", "off"};
    }

    // An instance that finds the password in PGPASSWORD rather than a file.
    std::unique_ptr<ServiceProcess> StartWithEnvironmentPassword(const char* name) {
        setenv("PGPASSWORD", cluster_.password().c_str(), 1);
        auto process = std::make_unique<ServiceProcess>(
            Serve(cluster_.ConnectionString(DatabaseName(), false)), dir_.File(name));
        unsetenv("PGPASSWORD");
        return process;
    }

    std::string DatabaseName() const {
        std::size_t start = db_.find("dbname=") + 7;
        return db_.substr(start, db_.find(' ', start) - start);
    }

    int Report(unsigned short port, const std::string& url, const std::string& title) {
        return Get(port, ReportTarget(url, title)).status;
    }

    // The lines of an instance's whole listing.
    std::set<std::string> Listed(unsigned short port) {
        std::string body = Get(port, kListing).body;
        std::set<std::string> lines;
        for (std::size_t at = 0, end; (end = body.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.insert(body.substr(at, end - at));
        return lines;
    }

    void ExpectNoPassword(const ServiceProcess& process) {
        EXPECT_EQ(process.Log().find(cluster_.password()), std::string::npos) << process.Log();
    }

    std::unique_ptr<PgCluster> own_;
    PgCluster& cluster_ = own_ ? *own_ : PgCluster::Shared();
    std::string db_ = cluster_.CreateDatabase();
    TempFolder dir_;
};

TEST_F(PgProcess, APasswordOnTheCommandLineOrADatabaseThatIsDownEndsAtOnce) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string start;
    };
    std::string nowhere = "host=" + (dir_.File("nowhere")).string() + " dbname=directory";
    const Case cases[] = {
        {{"--db", "postgresql://quillon:s3cret@localhost/directory"},
         2,
         "quillon-directory: --db must not hold a password"},
        {{"--db", "host=localhost password=s3cret"},
         2,
         "quillon-directory: --db must not hold a password"},
        {{"--db", nowhere}, 1, "quillon-directory: cannot connect to the database: "},
        {{"--db", nowhere, "--import", "feeds.opml"},
         1,
         "quillon-directory: cannot connect to the database: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string output;
        EXPECT_EQ(RunService(arguments, output), c.status) << output;
        EXPECT_EQ(output.rfind(c.start, 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
    }

    // A wrong password from the environment: refused, and not repeated.
    setenv("PGPASSWORD", "wrong-horse-battery", 1);
    std::string output;
    int status = RunService(
        {"--listen", "127.0.0.1:0", "--db", cluster_.ConnectionString(DatabaseName(), false)},
        output);
    unsetenv("PGPASSWORD");
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("password authentication failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("wrong-horse-battery"), std::string::npos) << output;
}

TEST_F(PgProcess, ImportsIntoTheSharedDatabase) {
    std::string output;
    ASSERT_EQ(RunService({"--db", db_, "--import", QUILLON_DEFAULT_OPML}, output), 0) << output;
    EXPECT_NE(output.find("imported 3 feeds"), std::string::npos) << output;
    ServiceProcess service(Serve(db_), dir_.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    std::string body = Get(port, kListing).body;
    EXPECT_EQ(body.rfind("Planet Money\nhttps://feeds.npr.org/510289/podcast.xml\n", 0), 0u)
        << body;
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 6) << body;
}

TEST_F(PgProcess, TwoInstancesOnOneDatabaseServeOneListing) {
    ServiceProcess a(Serve(db_), dir_.File("a.log"));
    auto b = StartWithEnvironmentPassword("b.log");
    unsigned short portA = a.WaitForPort(), portB = b->WaitForPort();
    ASSERT_NE(portA, 0) << a.Log();
    ASSERT_NE(portB, 0) << b->Log();

    // A report acknowledged by one is in the other's listing within a
    // second; titles and duplicates are judged across both.
    ASSERT_EQ(Report(portA, "http://x.test/", "First"), 200);
    EXPECT_TRUE(
        PollUntil([&] { return Get(portB, kListing).body == "First\nhttp://x.test/\nEND"; }, 1s))
        << Get(portB, kListing).body;
    ASSERT_EQ(Report(portB, "http://x.test/", ""), 200);
    ASSERT_EQ(Report(portB, "http://y.test/", "Y"), 200);
    const std::string both = "Y\nhttp://y.test/\nFirst\nhttp://x.test/\nEND";
    EXPECT_TRUE(PollUntil([&] { return Get(portA, kListing).body == both; }, 1s))
        << Get(portA, kListing).body;
    ASSERT_EQ(Report(portA, "http://x.test/", "Second"), 200);
    const std::string renamed = "Second\nhttp://x.test/\nY\nhttp://y.test/\nEND";
    EXPECT_TRUE(PollUntil([&] { return Get(portB, kListing).body == renamed; }, 1s))
        << Get(portB, kListing).body;

    // The same few feeds reported through both at once: none fails.
    std::atomic<int> acknowledged{0}, refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            Connection connection(t % 2 ? portB : portA);
            for (int i = 0; i < 50; ++i) {
                std::string url = "http://same.test/" + std::to_string(i % 3);
                connection.Send("GET " + ReportTarget(url, "t" + std::to_string(t)) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n");
                (connection.Read().status == 200 ? acknowledged : refused)++;
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(acknowledged, 400);
    PgSql sql(db_);
    EXPECT_EQ(sql.Column("SELECT count(*) FROM reports"), std::vector<std::string>{"404"});
    // Both listings settle on the same bytes, five feeds.
    std::string listingA;
    EXPECT_TRUE(PollUntil([&] {
        listingA = Get(portA, kListing).body;
        return listingA == Get(portB, kListing).body;
    }));
    EXPECT_EQ(std::count(listingA.begin(), listingA.end(), '\n'), 10) << listingA;
    ExpectNoPassword(a);
    ExpectNoPassword(*b);
}

TEST_F(PgProcess, KillNineOfOneInstanceLosesNoAcknowledgedReport) {
    auto a = std::make_unique<ServiceProcess>(Serve(db_), dir_.File("a.log"));
    ServiceProcess b(Serve(db_), dir_.File("b.log"));
    unsigned short portA = a->WaitForPort(), portB = b.WaitForPort();
    ASSERT_NE(portA, 0) << a->Log();
    ASSERT_NE(portB, 0) << b.Log();

    ReportSenders senders({portA, portB});
    ASSERT_TRUE(PollUntil([&] { return senders.Count() >= 400; }));
    a->Signal(SIGKILL);
    EXPECT_EQ(a->Wait(), 128 + SIGKILL);
    // B goes on taking reports after A is gone.
    std::size_t atKill = senders.Count();
    EXPECT_TRUE(PollUntil([&] { return senders.Count() >= atKill + 200; }));
    senders.Stop();
    std::set<std::string> acknowledged = senders.Acknowledged();
    ASSERT_LT(acknowledged.size(), 10000u);

    PgSql sql(db_);
    auto rows = sql.Column("SELECT url FROM reports");
    std::set<std::string> stored(rows.begin(), rows.end());
    std::set<std::string> listed;
    EXPECT_TRUE(PollUntil([&] {
        listed = Listed(portB);
        return std::all_of(acknowledged.begin(), acknowledged.end(),
                           [&](const std::string& url) { return listed.count(url) == 1; });
    }));
    std::size_t missing = 0, unlisted = 0;
    for (const std::string& url : acknowledged) {
        missing += stored.count(url) == 0;
        unlisted += listed.count(url) == 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged";
    EXPECT_EQ(unlisted, 0u) << "of " << acknowledged.size() << " acknowledged";
}

class PgProcessOutage : public PgProcess {
protected:
    PgProcessOutage() : PgProcess(true) {}
};

TEST_F(PgProcessOutage, ACrashOfTheDatabaseUnderLoadLosesNoAcknowledgedReport) {
    ServiceProcess a(Serve(db_), dir_.File("a.log"));
    ServiceProcess b(Serve(db_), dir_.File("b.log"));
    unsigned short portA = a.WaitForPort(), portB = b.WaitForPort();
    ASSERT_NE(portA, 0) << a.Log();
    ASSERT_NE(portB, 0) << b.Log();

    ReportSenders senders({portA, portB}, 8, true);
    ASSERT_TRUE(PollUntil([&] { return senders.Count() >= 300; }));
    cluster_.Crash();
    std::size_t atCrash = senders.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cluster_.Start();
    // Both instances take reports again once they have reconnected.
    EXPECT_TRUE(PollUntil([&] { return senders.Count() >= atCrash + 300; }, 10s));
    senders.Stop();
    std::set<std::string> acknowledged = senders.Acknowledged();
    ASSERT_LT(acknowledged.size(), 10000u);  // the listing's length

    PgSql sql(db_);
    auto rows = sql.Column("SELECT url FROM reports");
    std::multiset<std::string> stored(rows.begin(), rows.end());
    std::size_t missing = 0, twice = 0;
    for (const std::string& url : acknowledged) {
        missing += stored.count(url) == 0;
        twice += stored.count(url) > 1;
    }
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged";
    EXPECT_EQ(twice, 0u) << "of " << acknowledged.size() << " acknowledged";
    // Both list every report acknowledged, before the crash and after.
    for (unsigned short port : {portA, portB}) {
        std::size_t unlisted = 0;
        EXPECT_TRUE(PollUntil([&] {
            std::set<std::string> listed = Listed(port);
            unlisted = 0;
            for (const std::string& url : acknowledged)
                unlisted += listed.count(url) == 0;
            return unlisted == 0;
        })) << unlisted
            << " of " << acknowledged.size() << " acknowledged";
    }
}

TEST_F(PgProcessOutage, WhileTheDatabaseIsAwayReportsGet503AndTheListingStays) {
    ServiceProcess a(Serve(db_), dir_.File("a.log"));
    auto b = StartWithEnvironmentPassword("b.log");
    unsigned short portA = a.WaitForPort(), portB = b->WaitForPort();
    ASSERT_NE(portA, 0) << a.Log();
    ASSERT_NE(portB, 0) << b->Log();
    ASSERT_EQ(Report(portA, "http://before.test/", "Before"), 200);
    const std::string before = "Before\nhttp://before.test/\nEND";
    ASSERT_TRUE(PollUntil([&] { return Get(portB, kListing).body == before; }));

    cluster_.Stop();
    for (unsigned short port : {portA, portB}) {
        HttpReply reply = Get(port, ReportTarget("http://during.test/", "During"));
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, "the report could not be stored; try again later\n");
        EXPECT_EQ(Get(port, kListing).body, before);
        EXPECT_EQ(Get(port, "/healthz").status, 200);
    }

    cluster_.Start();
    int acknowledged = 1;
    EXPECT_TRUE(PollUntil([&] { return Report(portA, "http://after.test/", "After") == 200; }));
    ++acknowledged;
    ASSERT_EQ(Report(portB, "http://after-b.test/", "AfterB"), 200);
    ++acknowledged;
    const std::string after =
        "AfterB\nhttp://after-b.test/\nAfter\nhttp://after.test/\nBefore\nhttp://before.test/\nEND";
    EXPECT_TRUE(PollUntil([&] { return Get(portA, kListing).body == after; }))
        << Get(portA, kListing).body;
    EXPECT_TRUE(PollUntil([&] { return Get(portB, kListing).body == after; }))
        << Get(portB, kListing).body;
    // Nothing refused was stored.
    PgSql sql(db_);
    EXPECT_EQ(sql.Column("SELECT count(*) FROM reports"),
              std::vector<std::string>{std::to_string(acknowledged)});
    ExpectNoPassword(a);
    ExpectNoPassword(*b);
}

}  // namespace
