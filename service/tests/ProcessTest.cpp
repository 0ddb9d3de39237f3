#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <set>

#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ReportSenders.h"
#include "service/tests/ServiceProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using service::SqliteStore;

class Process : public ::testing::Test {
protected:
    // Storing and listing reports as they come; checking feeds has tests of its own.
    std::vector<std::string> Serve() {
        return {"--listen", "127.0.0.1:0",   "--db", Db(),       "--threads",
                "2",        "--report-rate", "0",    "--verify", "off"};
    }
    std::string Db() const { return dir_.File("store/directory.db").string(); }

    TempFolder dir_;
};

TEST_F(Process, HelpVersionAndBadCommandLines) {
    std::string output;
    EXPECT_EQ(RunService({"--help"}, output), 0);
    EXPECT_NE(output.find("--listen HOST:PORT"), std::string::npos) << output;
    EXPECT_EQ(RunService({"--version"}, output), 0);
    EXPECT_EQ(output.rfind("quillon-directory ", 0), 0u) << output;

    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"--bogus"}, "quillon-directory: unknown option --bogus (see --help)\n"},
        {{"--listen"}, "quillon-directory: --listen needs a value (see --help)\n"},
        {{"--listen", "127.0.0.1"},
         "quillon-directory: bad value for --listen: 127.0.0.1 (see --help)\n"},
        {{"--listen=127.0.0.1:70000"},
         "quillon-directory: bad value for --listen: 127.0.0.1:70000 (see --help)\n"},
        {{"--threads", "0"}, "quillon-directory: bad value for --threads: 0 (see --help)\n"},
        {{"--read-timeout", "soon"},
         "quillon-directory: bad value for --read-timeout: soon (see --help)\n"},
        {{"--max-connections", "-5"},
         "quillon-directory: bad value for --max-connections: -5 (see --help)\n"},
        {{"--max-waiting-per-address", "some"},
         "quillon-directory: bad value for --max-waiting-per-address: some (see --help)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunService(c.arguments, output), 2) << c.line;
        EXPECT_EQ(output, c.line);
    }
}

TEST_F(Process, RaisesItsDescriptorLimitAndSizesTheConnectionCapFromIt) {
    // Started with a soft limit that holds far fewer connections than it
    // is asked to keep open.
    std::vector<std::string> arguments = Serve();
    for (std::string option : {"--max-waiting-per-address", "0"})
        arguments.push_back(option);
    ServiceProcess service(arguments, dir_.File("service.log"),
                           {"/usr/bin/prlimit", "--nofile=64:2048", "--"});
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    std::vector<std::unique_ptr<Connection>> open;
    for (int i = 0; i < 300; ++i)
        open.push_back(std::make_unique<Connection>(port));
    EXPECT_EQ(Get(port, "/healthz").status, 200);
    for (auto& connection : open) {
        connection->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(connection->Read().status, 200);
    }
    EXPECT_EQ(service.Log().find("connection cap"), std::string::npos) << service.Log();

    // A cap beyond the hard limit is lowered, and says so. The first still
    // holds its store, so this one has its own.
    arguments = {
        "--listen", "127.0.0.1:0",       "--db", dir_.File("lowered.db").string(), "--threads",
        "2",        "--max-connections", "1000"};
    ServiceProcess lowered(arguments, dir_.File("lowered.log"),
                           {"/usr/bin/prlimit", "--nofile=64:200", "--"});
    ASSERT_NE(lowered.WaitForPort(), 0) << lowered.Log();
    EXPECT_NE(lowered.Log().find("quillon-directory: 160 connections at most, as 200 "
                                 "descriptors allow\n"),
              std::string::npos)
        << lowered.Log();
}

TEST_F(Process, AnAddressInUseOrAnUnusableStoreEndsWithStatusOne) {
    ServiceProcess first(Serve(), dir_.File("first.log"));
    unsigned short port = first.WaitForPort();
    ASSERT_NE(port, 0) << first.Log();
    std::string output;
    EXPECT_EQ(RunService({"--listen", "127.0.0.1:" + std::to_string(port), "--db",
                          dir_.File("other.db").string()},
                         output),
              1);
    EXPECT_NE(output.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << output;

    dir_.Write("not-a-db", "this is not a database, just text long enough to tell");
    EXPECT_EQ(
        RunService({"--listen", "127.0.0.1:0", "--db", dir_.File("not-a-db").string()}, output), 1);
    EXPECT_EQ(output.rfind("quillon-directory: ", 0), 0u) << output;
}

TEST_F(Process, LogsOneLinePerRequestWithoutQueryValuesAndStopsCleanly) {
    ServiceProcess service(Serve(), dir_.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    ASSERT_EQ(Get(port, ReportTarget("http://secret.test/feed", "Private")).status, 200);
    ASSERT_EQ(Get(port, "/podcast/biblio.php?Nread=10").status, 200);
    ASSERT_EQ(Get(port, "/nowhere%0Aforged").status, 404);

    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    std::string log = service.Log();
    EXPECT_NE(log.find("\nGET /podcast/loginfo/loginfo.php 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("\nGET /podcast/biblio.php 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("\nGET /nowhere%0Aforged 404 "), std::string::npos) << log;
    EXPECT_EQ(log.find("secret.test"), std::string::npos) << log;
    EXPECT_EQ(log.find("Private"), std::string::npos) << log;
    EXPECT_NE(log.find("quillon-directory: stopped\n"), std::string::npos) << log;

    // What it recorded is there at the next start.
    ServiceProcess again(Serve(), dir_.File("again.log"));
    port = again.WaitForPort();
    ASSERT_NE(port, 0) << again.Log();
    EXPECT_EQ(Get(port, "/podcast/biblio.php?Nread=10").body,
              "Private\nhttp://secret.test/feed\nEND");
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(), 0);
}

TEST_F(Process, ConnectionsPastTheDescriptorLimitMakeRoomForTheNewest) {
    // Far fewer descriptors than connections: a connection the service has
    // no descriptor for must not wait unseen in the backlog, and the newest
    // is the one a client is waiting on.
    ServiceProcess service(Serve(), dir_.File("service.log"),
                           {"/usr/bin/prlimit", "--nofile=100:100", "--"});
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 100; ++i)
        held.push_back(std::make_unique<Connection>(port));
    EXPECT_TRUE(held.front()->ClosedWithin(std::chrono::seconds(5))) << service.Log();
    held.back()->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(held.back()->Read().status, 200) << service.Log();
    // Two threads: 100 descriptors leave room for 60 connections.
    EXPECT_TRUE(PollUntil([&] {
        return service.Log().find("at the connection cap (60)") != std::string::npos;
    })) << service.Log();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

TEST_F(Process, EveryAcknowledgedReportSurvivesKillNine) {
    ServiceProcess service(Serve(), dir_.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();

    ReportSenders senders({port});
    ASSERT_TRUE(PollUntil([&] { return senders.Count() >= 400; }));
    service.Signal(SIGKILL);
    EXPECT_EQ(service.Wait(), 128 + SIGKILL);
    senders.Stop();
    std::set<std::string> acknowledged = senders.Acknowledged();

    SqliteStore store(Db());
    std::set<std::string> stored;
    for (const auto& feed : store.RecentFeeds(1000000))
        stored.insert(feed.url);
    std::size_t missing = 0;
    for (const std::string& url : acknowledged)
        missing += stored.count(url) == 0;
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged";
}

TEST_F(Process, ImportsTheShippedOpmlInItsOrder) {
    std::string output;
    ASSERT_EQ(RunService({"--db", Db(), "--import", QUILLON_DEFAULT_OPML}, output), 0) << output;
    EXPECT_NE(output.find("imported 3 feeds"), std::string::npos) << output;

    ServiceProcess service(Serve(), dir_.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    std::string body = Get(port, "/podcast/biblio.php?Nread=10").body;
    EXPECT_EQ(
        body,
        "Planet Money\nhttps://feeds.npr.org/510289/podcast.xml\n"
        "NSPCC Learning Podcast\nhttps://feeds.acast.com/public/shows/nspcc-learning-podcast\n"
        "Today in Focus\nhttps://www.theguardian.com/news/series/todayinfocus/podcast.xml\n"
        "END");
}

TEST_F(Process, ImportRefusesUnlistableFeedsAndReportsUnreadableFiles) {
    dir_.Write("mixed.opml", R"(<?xml version="1.0" encoding="UTF-8"?>
<opml version="2.0"><head><title>Mixed</title></head><body>
  <outline text="Folder">
    <outline type="rss" text="Nested &amp; fine" xmlUrl="http://nested.test/rss"/>
  </outline>
  <outline type="rss" text="Ignored" title="中文 title&#10;two" xmlUrl="https://cn.test/rss"/>
  <outline type="rss" text="Secret" xmlUrl="https://me:pw@private.test/rss"/>
  <outline type="rss" text="Other" xmlUrl="gopher://old.test/"/>
  <outline text="No feed here"/>
</body></opml>)");
    std::string output;
    ASSERT_EQ(RunService({"--db", Db(), "--import", dir_.File("mixed.opml").string()}, output), 0)
        << output;
    EXPECT_NE(output.find("imported 2 feeds"), std::string::npos) << output;
    EXPECT_NE(output.find("refused https://me:pw@private.test/rss: pod must not hold a user name"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("refused gopher://old.test/"), std::string::npos) << output;

    ServiceProcess service(Serve(), dir_.File("service.log"));
    unsigned short port = service.WaitForPort();
    ASSERT_NE(port, 0) << service.Log();
    EXPECT_EQ(Get(port, "/podcast/biblio.php?Nread=10").body,
              "Nested & fine\nhttp://nested.test/rss\n?? title two\nhttps://cn.test/rss\nEND");

    dir_.Write("broken.opml", "<opml><body><outline");
    EXPECT_EQ(RunService({"--db", Db(), "--import", dir_.File("broken.opml").string()}, output), 1);
    EXPECT_EQ(output.rfind("quillon-directory: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
