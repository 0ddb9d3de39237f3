// quillon-directory checking reported feeds, as a process: the switches,
// the refusal of private reports, /stats, and two instances on PostgreSQL.
#include <gtest/gtest.h>

#include <thread>

#include "service/tests/PgCluster.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kListing = "/podcast/biblio.php?Nread=100";

const std::string kPodcast =
    "<?xml version=\"1.0\"?>\n<rss><channel>\n<title>Its Own Title</title>\n<item>"
    "<enclosure url=\"http://m.test/1.mp3\" type=\"audio/mpeg\"/></item>\n</channel></rss>\n";

class VerifyProcess : public ::testing::Test {
protected:
    void SetUp() override {
        feeds.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kPodcast, "application/rss+xml");
        });
        feeds.Start();
    }
    // Port 0 lets the system choose a free port, which tests then learn from WaitForPort. db may
    // be a file path or a PostgreSQL conninfo, and a test's own switches go last.
    std::vector<std::string> Serve(const std::string& db, std::vector<std::string> more) {
        std::vector<std::string> arguments = {"--listen",  "127.0.0.1:0", "--db",          db,
                                              "--threads", "1",           "--report-rate", "0"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    std::string Db() const { return dir.File("directory.db").string(); }

    TempFolder dir;
    LoopbackServer feeds;
};

TEST_F(VerifyProcess, PrivateFeedsAreRefusedUnlessTheSwitchAllowsThem) {
    // Unchecked, so that the public URL it takes is never fetched.
    ServiceProcess service(Serve(Db(), {"--verify", "off"}), dir.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    struct Case {
        std::string url;
        const char* says;
    };
    // The localhost URL is written percent-encoded, so the refusal must not depend on a URL being
    // spelled plainly. The last one has a public host and is refused for its query alone.
    const Case refused[] = {
        {feeds.url("/feed.xml"), "pod names a private or local address"},
        {"http%3A%2F%2Flocalhost%2Ffeed.xml", "pod names a host of a local network"},
        {"http://nas.local/feed.xml", "pod names a host of a local network"},
        {"http://192.168.1.2/feed.xml", "pod names a private or local address"},
        {"http://[::1]/feed.xml", "pod names a private or local address"},
        {"https://feeds.example.com/feed.xml?token=abc", "pod holds a credential (token)"},
    };
    for (const Case& c : refused) {
        HttpReply reply = Get(port, ReportTarget(c.url, "T"));
        EXPECT_EQ(reply.status, 400) << c.url;
        // rfind with position 0 matches only at the start, so this is a prefix test and the reply
        // may say more after it.
        EXPECT_EQ(reply.body.rfind(c.says, 0), 0u) << reply.body;
    }
    // Shows that the refusals above are not a refusal of everything.
    EXPECT_EQ(Get(port, ReportTarget("https://feeds.example.com/feed.xml", "T")).status, 200);
    EXPECT_EQ(feeds.hits("/feed.xml"), 0);
    // The service must treat SIGTERM as an orderly stop and exit with 0.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);

    // Runs on its own database and log, so nothing from the first process can show up here.
    ServiceProcess open(Serve(dir.File("open.db").string(), {"--allow-private-feeds"}),
                        dir.File("open.log"));
    port = open.WaitForPort();
    ASSERT_NE(port, 0) << open.Log();
    EXPECT_NE(open.Log().find("--allow-private-feeds"), std::string::npos) << open.Log();
    EXPECT_EQ(Get(port, ReportTarget(feeds.url("/feed.xml"), "Reported")).status, 200);
    // The 200 only says that the report was taken. The check follows later, so the listing is
    // polled until the feed's own title replaces "Reported".
    EXPECT_TRUE(PollUntil([&] {
        return Get(port, kListing).body == "Its Own Title\n" + feeds.url("/feed.xml") + "\nEND";
    })) << Get(port, kListing).body;
    HttpReply stats = Get(port, "/stats");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(stats.headers["content-type"], "application/json");
    // Compared as exact text, so the order of the keys, the spacing and the final newline are part
    // of what is pinned.
    EXPECT_EQ(stats.body,
              "{\"listed\": 1, \"waiting\": 0, \"failing\": 0, \"oldest_unchecked_seconds\": 0}\n");
    EXPECT_EQ(feeds.hits("/feed.xml"), 1);
}

TEST_F(VerifyProcess, WithVerifyOffReportsAreListedUnfetched) {
    ServiceProcess service(Serve(Db(), {"--verify", "off", "--allow-private-feeds"}),
                           dir.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    ASSERT_EQ(Get(port, ReportTarget(feeds.url("/feed.xml"), "Reported")).status, 200);
    // Read once without polling: with no check to wait for, a report must be listed by the time
    // its 200 arrives. The title is the reporter's, as the feed is never read.
    EXPECT_EQ(Get(port, kListing).body, "Reported\n" + feeds.url("/feed.xml") + "\nEND");
    EXPECT_EQ(Get(port, "/stats").body,
              "{\"listed\": 1, \"waiting\": 0, \"failing\": 0, \"oldest_unchecked_seconds\": 0}\n");
    EXPECT_EQ(feeds.hits("/feed.xml"), 0);
}

TEST_F(VerifyProcess, TwoInstancesOnPostgresqlCheckAUrlOnceAndBothListIt) {
    PgCluster& cluster = PgCluster::Shared();
    // Both processes get the same conninfo, so this database is the link through which one learns
    // what the other has fetched.
    std::string db = cluster.CreateDatabase();
    ServiceProcess a(Serve(db, {"--allow-private-feeds"}), dir.File("a.log"));
    ServiceProcess b(Serve(db, {"--allow-private-feeds"}), dir.File("b.log"));
    unsigned short portA = a.WaitForPort(), portB = b.WaitForPort();
    ASSERT_NE(portA, 0) << a.Log();
    ASSERT_NE(portB, 0) << b.Log();

    // Reported to both at once: each learns of it, one fetches it.
    std::thread other([&] { Get(portB, ReportTarget(feeds.url("/feed.xml"), "B")); });
    EXPECT_EQ(Get(portA, ReportTarget(feeds.url("/feed.xml"), "A")).status, 200);
    // Both reports have been answered from here on, so the polls below wait only for the check and
    // for its result to reach the other instance.
    other.join();
    const std::string listed = "Its Own Title\n" + feeds.url("/feed.xml") + "\nEND";
    EXPECT_TRUE(PollUntil([&] { return Get(portA, kListing).body == listed; }, 5s))
        << Get(portA, kListing).body;
    EXPECT_TRUE(PollUntil([&] { return Get(portB, kListing).body == listed; }, 5s))
        << Get(portB, kListing).body;
    // One hit in total over both processes, whichever of them made the fetch; on failure both logs
    // are needed to see who did.
    EXPECT_EQ(feeds.hits("/feed.xml"), 1) << a.Log() << b.Log();

    // A later report through either costs no fetch.
    EXPECT_EQ(Get(portB, ReportTarget(feeds.url("/feed.xml"), "B")).status, 200);
    EXPECT_EQ(Get(portA, ReportTarget(feeds.url("/feed.xml"), "A")).status, 200);
    // A fetch that must not happen cannot be polled for, so both instances get 200 ms in which to
    // make one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(feeds.hits("/feed.xml"), 1);
}

}  // namespace
