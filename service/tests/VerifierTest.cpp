/*
 * Runs the whole path from a report to the public listing in one process, against a loopback HTTP
 * server and a SQLite file. A report goes through the group committer into the store; the listing
 * hands the new feed states to the verifier through its observer, and the outcome of the fetch
 * shows up in the listing and the counts. Commits and checks finish on their own time, so the
 * tests poll for a result before they assert on it. The clock is an atomic number that tests push
 * forward by hours, while fetches, timeouts and polling run in real time.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/SqliteChecks.h"
#include "service/SqliteStore.h"
#include "service/Verifier.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using service::FeedCounts;
using service::GroupCommitter;
using service::Listing;
using service::Report;
using service::SqliteChecks;
using service::SqliteStore;
using service::Verifier;
using service::VerifierSettings;

// In milliseconds, the unit of Checking::now.
constexpr std::int64_t kHour = 3600 * 1000;

// The title goes in as raw XML, so callers escape it themselves, as in "Own &amp; Title". The
// enclosure is what sets this apart from /blog.xml, which is not listed.
std::string Podcast(const std::string& title, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<rss><channel>\n<title>" + title + "</title>\n" + extra +
           "<item><title>One</title><enclosure url=\"http://m.test/1.mp3\" "
           "type=\"audio/mpeg\"/></item>\n</channel></rss>\n";
}

// The handler runs long after this call returns, so it keeps its own copy of the body.
void Serve(httplib::Server& server, const std::string& path, std::string body) {
    server.Get(path, [body](const httplib::Request&, httplib::Response& r) {
        r.set_content(body, "application/rss+xml");
    });
}

void Redirect(httplib::Server& server, const std::string& from, int status, std::string to) {
    server.Get(from, [status, to](const httplib::Request&, httplib::Response& r) {
        r.status = status;
        r.set_header("Location", to);
    });
}

// The checking service in the test's process: a SQLite store, the group
// committer, a listing of checked feeds and the verifier, on a clock the
// test moves.
class Checking {
public:
    explicit Checking(const std::string& db, VerifierSettings settings)
        : store_(db), checks_(db), listing_(true) {
        // The clock must be set before the settings are moved into the verifier. It captures this,
        // so a Checking has to stay at one address.
        settings.clock = [this] { return now.load(); };
        verifier_ = std::make_unique<Verifier>(checks_, listing_, std::move(settings));
        // The observer calls verifier_, so the verifier is made first. The committer is made last,
        // so no report can be submitted before the stored feeds are loaded and the verifier has
        // started.
        listing_.SetObserver(
            [this](std::span<const service::FeedState> states) { verifier_->Reported(states); });
        listing_.Replace(store_.RecentFeeds(Listing::kMaxEntries));
        verifier_->Load();
        verifier_->Start();
        committer_ = std::make_unique<GroupCommitter>(store_, listing_);
    }
    ~Checking() {
        // The committer stops first because its commits reach the verifier through the listing's
        // observer.
        committer_->Stop();
        verifier_->Stop();
    }

    // Returns once the report is committed, not once the feed is checked, so callers poll for the
    // check. The wait also keeps the promise alive for the callback. A failed ASSERT here only
    // leaves this method; the test carries on.
    void Report(const std::string& url, const std::string& title = "Reported") {
        std::promise<bool> done;
        // The clock is in milliseconds and reports carry seconds.
        committer_->Submit({url, title, now / 1000}, [&](bool ok) { done.set_value(ok); });
        ASSERT_TRUE(done.get_future().get());
    }
    // All in one group.
    void ReportAll(const std::vector<std::string>& urls) {
        // Sized once and never grown, so the callbacks' references to its elements stay valid.
        // Submission and waiting are separate loops because waiting after each Submit would commit
        // the reports one by one.
        std::vector<std::promise<bool>> done(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i)
            committer_->Submit({urls[i], "Reported", now / 1000},
                               [&done, i](bool ok) { done[i].set_value(ok); });
        for (auto& each : done)
            ASSERT_TRUE(each.get_future().get());
    }
    // The whole body is compared, so an expectation also covers the order, repeats and the closing
    // END.
    std::string Listed() { return listing_.Snapshot()->Body(100); }
    bool WaitListed(const std::string& body) {
        return PollUntil([&] { return Listed() == body; });
    }
    FeedCounts Counts() { return verifier_->Counts(); }

    // Declared first and so destroyed last, since the verifier's clock reads it.
    std::atomic<std::int64_t> now{1798000000000};

private:
    SqliteStore store_;
    SqliteChecks checks_;
    Listing listing_;
    // The verifier and the committer are built on the members above, so they come after them and
    // are destroyed before them.
    std::unique_ptr<Verifier> verifier_;
    std::unique_ptr<GroupCommitter> committer_;
};

class VerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = feeds.server();
        s.Get("/feed.xml", [](const httplib::Request& q, httplib::Response& r) {
            // A request that brings back the ETag gets a bare 304 with no title in it, so the
            // listing can then only show what an earlier check found.
            if (q.get_header_value("If-None-Match") == "\"v1\"") {
                r.status = 304;
                return;
            }
            r.set_header("ETag", "\"v1\"");
            r.set_content(Podcast("Own &amp; Title"), "application/rss+xml");
        });
        Serve(s, "/other.xml", Podcast("Other"));
        Serve(s, "/untitled.xml", Podcast(""));
        // The body is built before feeds.Start(), so it relies on feeds.url giving the final
        // address already.
        Serve(s, "/old-home.xml",
              Podcast("Old home", "<itunes:new-feed-url>" + feeds.url("/feed.xml") +
                                      "</itunes:new-feed-url>\n"));
        // The flag is read on each request, so a test can break and mend the feed while the server
        // runs.
        s.Get("/flaky.xml", [this](const httplib::Request&, httplib::Response& r) {
            if (broken)
                r.status = 500;
            else
                r.set_content(Podcast("Flaky"), "application/rss+xml");
        });
        s.Get("/held.xml", [this](const httplib::Request&, httplib::Response& r) {
            feeds.HoldUntil([this] { return release.load(); });
            r.set_content(Podcast("Held"), "application/rss+xml");
        });
        // Sent as application/rss+xml like the real feeds, so only the body can give it away.
        Serve(s, "/page.html", "<html><head><title>Page</title></head><body/></html>");
        Serve(s, "/blog.xml",
              "<rss><channel><title>Blog</title><item><title>Post</title></item></channel></rss>");
        // Sends one space every 20 ms without end. Data keeps coming, so a limit on idle time
        // would not stop the fetch; a limit on its whole length does. The Stopping check lets the
        // server shut down while a client is still reading.
        s.Get("/drip.xml", [this](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/rss+xml",
                                           [this](std::size_t, httplib::DataSink& sink) {
                                               if (feeds.Stopping())
                                                   return false;
                                               std::this_thread::sleep_for(20ms);
                                               return sink.write(" ", 1);
                                           });
        });
        // The enclosure only after the first 5 MB.
        Serve(s, "/huge.xml",
              "<rss><channel><title>Huge</title>" + std::string(6 * 1024 * 1024, ' ') +
                  "<item><enclosure url=\"http://m.test/1.mp3\"/></item></channel></rss>");
        // Two permanent redirects in a row lead to /feed.xml. The 302 below is temporary, so that
        // feed keeps its own URL in the listing.
        Redirect(s, "/moved.xml", 301, "/moved-again.xml");
        Redirect(s, "/moved-again.xml", 308, "/feed.xml");
        Redirect(s, "/for-now.xml", 302, "/other.xml");
        Redirect(s, "/loop.xml", 301, "/loop.xml");
        feeds.Start();
    }
    // A test that ends early on a failed ASSERT may never have set this, and the /held.xml handler
    // would still be waiting.
    void TearDown() override { release = true; }

    // Private addresses are allowed by default because the feed server itself is on 127.0.0.1.
    VerifierSettings Settings(bool allowPrivate = true) {
        VerifierSettings settings;
        settings.allowPrivate = allowPrivate;
        settings.userAgent = "quillon-directory/test";
        settings.spread = 0ms;
        // Keeps the check of the endless /drip.xml short.
        settings.fetchTimeout = 500ms;
        settings.look = 10ms;
        settings.maxFetches = 4;
        return settings;
    }
    std::string Db() const { return dir.File("directory.db").string(); }
    // One feed's two lines. Tests join entries newest first and add the closing END themselves.
    std::string Entry(const std::string& title, const std::string& path) {
        return title + "\n" + feeds.url(path) + "\n";
    }

    TempFolder dir;
    LoopbackServer feeds;
    std::atomic<bool> broken{false};
    std::atomic<bool> release{false};
};

TEST_F(VerifierTest, AFeedIsListedOnceCheckedUnderItsOwnTitle) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/feed.xml"), "What the reporter said");
    ASSERT_TRUE(service.WaitListed(Entry("Own & Title", "/feed.xml") + "END")) << service.Listed();
    service.Report(feeds.url("/untitled.xml"));
    // With no title of its own the feed is shown under its host, without the port, and not under
    // the title "Reported".
    EXPECT_TRUE(service.WaitListed("127.0.0.1\n" + feeds.url("/untitled.xml") + "\n" +
                                   Entry("Own & Title", "/feed.xml") + "END"))
        << service.Listed();
    EXPECT_EQ(feeds.requests()[0].headers.find("User-Agent")->second, "quillon-directory/test");

    // The reporter's title is kept, not shown.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT title FROM reports ORDER BY id LIMIT 1", -1, &stmt, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement, so it has to be compared before the finalize.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 "What the reporter said");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(VerifierTest, WhatIsNoLivePodcastFeedIsNotListed) {
    Checking service(Db(), Settings());
    const char* junk[] = {"/page.html", "/blog.xml", "/missing.xml",
                          "/drip.xml",  "/huge.xml", "/loop.xml"};
    for (const char* path : junk)
        service.Report(feeds.url(path));
    // The listing is empty before any check too, so the test first waits until all six have
    // failed; only then does "END" prove something.
    ASSERT_TRUE(PollUntil([&] { return service.Counts().failing == std::size(junk); }));
    // At least one hit, not exactly one: /loop.xml redirects to itself, so a single check may ask
    // for it repeatedly.
    for (const char* path : junk)
        EXPECT_GE(feeds.hits(path), 1) << path;
    EXPECT_EQ(service.Listed(), "END");
    FeedCounts counts = service.Counts();
    EXPECT_EQ(counts.listed, 0u);
    EXPECT_EQ(counts.waiting, 0u);
}

TEST_F(VerifierTest, MovedFeedsAreListedWhereTheyMovedAndTheirReportsCountThere) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/moved.xml"));
    ASSERT_TRUE(service.WaitListed(Entry("Own & Title", "/feed.xml") + "END")) << service.Listed();
    service.Report(feeds.url("/for-now.xml"));
    ASSERT_TRUE(service.WaitListed(Entry("Other", "/for-now.xml") +
                                   Entry("Own & Title", "/feed.xml") + "END"))
        << service.Listed();
    // A report of the old URL puts the new one on top, and it shows once.
    service.Report(feeds.url("/feed.xml"));
    // The first hit came through the redirects. Reported under its own URL the feed is fetched
    // once more, and the test waits for that before it reports the old URL again.
    ASSERT_TRUE(PollUntil([&] { return feeds.hits("/feed.xml") == 2; }));
    service.Report(feeds.url("/moved.xml"));
    EXPECT_TRUE(service.WaitListed(Entry("Own & Title", "/feed.xml") +
                                   Entry("Other", "/for-now.xml") + "END"))
        << service.Listed();

    // A feed naming its new home is listed there.
    service.Report(feeds.url("/old-home.xml"));
    // The expected listing is the one already showing, so WaitListed alone could pass before the
    // feed was even asked for.
    ASSERT_TRUE(PollUntil([&] { return feeds.hits("/old-home.xml") == 1; }));
    EXPECT_TRUE(service.WaitListed(Entry("Own & Title", "/feed.xml") +
                                   Entry("Other", "/for-now.xml") + "END"))
        << service.Listed();
}

TEST_F(VerifierTest, AFeedCheckedWithinSixHoursIsNotFetchedForANewReport) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/other.xml"));
    ASSERT_TRUE(service.WaitListed(Entry("Other", "/other.xml") + "END"));
    // One fetch at a time per host, in the order reported: once the last
    // one is done, any fetch for the earlier report would be too.
    service.now += 6 * kHour - 1000;
    // The clock is one second short of six hours after the check, so this report must not cause a
    // fetch.
    service.Report(feeds.url("/other.xml"));
    service.Report(feeds.url("/untitled.xml"));
    ASSERT_TRUE(PollUntil([&] { return service.Counts().listed == 2; }));
    EXPECT_EQ(feeds.hits("/other.xml"), 1);

    // This makes it exactly six hours, and the next report does lead to a second fetch.
    service.now += 1000;
    service.Report(feeds.url("/other.xml"));
    EXPECT_TRUE(PollUntil([&] { return feeds.hits("/other.xml") == 2; }));
}

TEST_F(VerifierTest, FeedsWaitingForTheirHostHoldUpNoOtherHostAndAreEachCheckedOnce) {
    VerifierSettings settings = Settings();
    const std::string second = "second.test:" + std::to_string(feeds.port());
    // The entry has the form host:port:address. It gives the same server a second name, which
    // counts as another host.
    settings.resolve = {second + ":127.0.0.1"};
    Checking service(Db(), settings);
    service.Report(feeds.url("/held.xml"));
    // The held fetch must occupy the first host before the other feeds are reported, or some of
    // them could be fetched ahead of it.
    ASSERT_TRUE(feeds.WaitForHits("/held.xml", 1, 10s));

    // The first host's one fetch is held, and many more of its feeds wait.
    constexpr int kWaiting = 300;
    std::vector<std::string> waiting;
    // The query makes each URL a feed of its own, while hits counts them all under the path
    // /other.xml.
    for (int i = 0; i < kWaiting; ++i)
        waiting.push_back(feeds.url("/other.xml?n=" + std::to_string(i)));
    service.ReportAll(waiting);
    service.Report("http://" + second + "/feed.xml");
    EXPECT_TRUE(service.WaitListed("Own & Title\nhttp://" + second + "/feed.xml\nEND"))
        << service.Listed();
    EXPECT_EQ(feeds.hits("/other.xml"), 0);

    release = true;
    // The 300 waiting feeds, the held one and the one on the second host make 302.
    EXPECT_TRUE(PollUntil([&] { return service.Counts().listed == kWaiting + 2; }))
        << service.Counts().listed;
    EXPECT_EQ(feeds.hits("/other.xml"), kWaiting);
    EXPECT_EQ(feeds.hits("/held.xml"), 1);
}

TEST_F(VerifierTest, AFeedLeavesAfterThreeFailedChecksAndComesBackOnAGoodOne) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/flaky.xml"));
    const std::string listed = Entry("Flaky", "/flaky.xml") + "END";
    ASSERT_TRUE(service.WaitListed(listed));
    broken = true;
    // Checks that are not due yet do not happen.
    service.now += 23 * kHour;
    // A check that does not happen leaves nothing to poll for, so the verifier gets a little real
    // time in which to make a wrong one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(feeds.hits("/flaky.xml"), 1);
    // check is the expected number of hits: the first was the good one, and 2 to 4 are the three
    // failures. The listing is compared before each, so it must still hold after two failures.
    for (int check = 2; check <= 4; ++check) {
        EXPECT_EQ(service.Listed(), listed) << check;
        service.now += 25 * kHour;
        // After the first round failing stays at 1, so the hit count is what tells one round from
        // the next.
        ASSERT_TRUE(PollUntil(
            [&] { return service.Counts().failing == 1 && feeds.hits("/flaky.xml") == check; }));
        // The server counts a hit before the verifier has recorded its result, so the clock must
        // not move on until nothing is waiting.
        ASSERT_TRUE(PollUntil([&] { return service.Counts().waiting == 0; }));
    }
    EXPECT_TRUE(service.WaitListed("END"));
    // Mended before the clock moves, as the check that falls due would otherwise fail again.
    broken = false;
    service.now += 25 * kHour;
    EXPECT_TRUE(service.WaitListed(listed));
    EXPECT_EQ(feeds.hits("/flaky.xml"), 5);
    EXPECT_EQ(service.Counts().failing, 0u);
}

TEST_F(VerifierTest, RechecksAskConditionallyAndANotModifiedFeedStaysListed) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/feed.xml"));
    const std::string listed = Entry("Own & Title", "/feed.xml") + "END";
    ASSERT_TRUE(service.WaitListed(listed));
    service.now += 27 * kHour;
    ASSERT_TRUE(PollUntil([&] { return feeds.hits("/feed.xml") == 2; }));
    auto requests = feeds.requests();
    // The last request is the recheck, and it sends back the ETag that came with the first answer.
    EXPECT_EQ(requests.back().headers.find("If-None-Match")->second, "\"v1\"");
    // Stays listed; the recheck after it is due another day on.
    service.now += 1 * kHour;
    // The clock is now 28 hours past the first check but only one past the recheck, so a third
    // fetch would mean that the 304 had not counted as a check.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(service.Listed(), listed);
    EXPECT_EQ(feeds.hits("/feed.xml"), 2);
}

TEST_F(VerifierTest, ChecksSurviveARestartAndUncheckedReportsAreCheckedThen) {
    {
        // The inner scope stops this service before the next store opens the same file.
        Checking service(Db(), Settings());
        service.Report(feeds.url("/feed.xml"));
        ASSERT_TRUE(service.WaitListed(Entry("Own & Title", "/feed.xml") + "END"));
    }
    {
        // Reported while nothing checked.
        SqliteStore store(Db());
        // Goes straight into the store, with no listing or verifier to hear of it, so the next
        // Checking has to find it in the database.
        const Report group[] = {{feeds.url("/other.xml"), "Other", 1}};
        store.CommitGroup(group);
    }
    Checking service(Db(), Settings());
    EXPECT_TRUE(service.WaitListed(Entry("Other", "/other.xml") +
                                   Entry("Own & Title", "/feed.xml") + "END"))
        << service.Listed();
    // The one hit is from the first service, so the title shown after the restart was read from
    // the database.
    EXPECT_EQ(feeds.hits("/feed.xml"), 1);
}

TEST_F(VerifierTest, CountsWaitingFeedsAndTheAgeOfTheOldest) {
    Checking service(Db(), Settings());
    service.Report(feeds.url("/held.xml"));
    ASSERT_TRUE(feeds.WaitForHits("/held.xml", 1));
    // The feed is still held, so moving the clock by 30,000 ms makes its age exactly 30 seconds.
    service.now += 30 * 1000;
    FeedCounts counts = service.Counts();
    EXPECT_EQ(counts.waiting, 1u);
    EXPECT_EQ(counts.oldestUncheckedSeconds, 30);
    release = true;
    ASSERT_TRUE(service.WaitListed(Entry("Held", "/held.xml") + "END"));
    counts = service.Counts();
    EXPECT_EQ(counts.listed, 1u);
    EXPECT_EQ(counts.waiting, 0u);
    EXPECT_EQ(counts.oldestUncheckedSeconds, 0);
}

// Without --allow-private-feeds: a name the test's resolver points at
// loopback is refused before any connection, so the feed server sees nothing.
TEST_F(VerifierTest, WithoutTheSwitchAFeedThatResolvesInwardIsNeverFetched) {
    VerifierSettings settings = Settings(false);
    std::string port = std::to_string(feeds.port());
    // The name looks public, so only the address it resolves to can give the feed away.
    settings.resolve = {"feeds.example.com:" + port + ":127.0.0.1"};
    Checking service(Db(), settings);
    service.Report("http://feeds.example.com:" + port + "/feed.xml");
    // Waits for the verdict first; zero requests would also be true of a feed not looked at yet.
    ASSERT_TRUE(PollUntil([&] { return service.Counts().failing == 1; }));
    EXPECT_EQ(feeds.requests().size(), 0u);
    EXPECT_EQ(service.Listed(), "END");
}

}  // namespace
