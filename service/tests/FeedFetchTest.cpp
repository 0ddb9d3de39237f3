/*
 * Runs FetchFeed against two loopback HTTP servers and checks both what it reports and what the
 * servers saw. The server feeds plays the outer host, with the feed itself and paths that
 * redirect, drip, set a cookie or send too much; inner stands for a host that must not be reached.
 * SetUp registers the handlers for each test and then starts both servers. Open builds requests
 * that may use private addresses, while Public builds ones for which only the port of feeds counts
 * as public.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "service/FeedFetch.h"
#include "tests/support/LoopbackServer.h"

namespace {

using service::FetchFeed;
using service::FetchRequest;
using service::FetchResult;
using namespace std::chrono_literals;

const std::string kFeed =
    "<?xml version=\"1.0\"?><rss><channel><title>T</title><item>"
    "<enclosure url=\"http://m.test/1.mp3\" type=\"audio/mpeg\"/></item></channel></rss>";

// The handler runs after this returns, so it holds its own copies of the status and target.
void Redirect(httplib::Server& server, const std::string& from, int status, std::string to) {
    server.Get(from, [status, to](const httplib::Request&, httplib::Response& r) {
        r.status = status;
        r.set_header("Location", to);
    });
}

bool IsPort(const sockaddr* address, int port) {
    if (address->sa_family != AF_INET)
        return false;
    // Copied out rather than cast, which avoids alignment and aliasing trouble; the port is in
    // network byte order, hence ntohs.
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return ntohs(v4.sin_port) == port;
}

class FeedFetch : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = feeds.server();
        s.Get("/feed.xml", [](const httplib::Request& q, httplib::Response& r) {
            // A request that sends the ETag back gets a bare 304, without body or validators.
            if (q.get_header_value("If-None-Match") == "\"v1\"") {
                r.status = 304;
                return;
            }
            r.set_header("ETag", "\"v1\"");
            r.set_header("Last-Modified", "Wed, 23 Dec 2026 10:00:00 GMT");
            r.set_content(kFeed, "application/rss+xml");
        });
        Redirect(s, "/moved", 301, "/moved-again");
        // Absolute where the hop before is relative, so both forms of Location are followed.
        Redirect(s, "/moved-again", 308, feeds.url("/feed.xml"));
        Redirect(s, "/for-now", 301, "/for-now-again");
        // A temporary hop after a permanent one: the chain as a whole must not count as permanent.
        Redirect(s, "/for-now-again", 302, "/feed.xml");
        Redirect(s, "/loop", 301, "/loop");
        Redirect(s, "/to-ftp", 302, "ftp://m.test/feed.xml");
        Redirect(s, "/to-user", 302, "http://someone:pw@127.0.0.1:1/feed.xml");
        Redirect(s, "/to-private", 302, "http://10.0.0.1/feed.xml");
        Redirect(s, "/to-inward", 302,
                 "http://inward.example.com:" + std::to_string(inner.port()) + "/feed.xml");
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
        // Path=/ makes the cookie fit the redirect target, so a client that kept cookies would
        // send it there.
        s.Get("/cookie", [this](const httplib::Request&, httplib::Response& r) {
            r.status = 302;
            r.set_header("Set-Cookie", "id=1; Path=/");
            r.set_header("Location", feeds.url("/feed.xml"));
        });
        s.Get("/drip", [this](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/rss+xml",
                                           [this](std::size_t, httplib::DataSink& sink) {
                                               // Ends the otherwise endless body once the server is
                                               // stopping, so that the handler can return.
                                               if (feeds.Stopping())
                                                   return false;
                                               // A byte every 20 ms keeps the connection busy, so a
                                               // limit on idle time alone would not end the fetch.
                                               std::this_thread::sleep_for(20ms);
                                               return sink.write("<", 1);
                                           });
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
            // 6 MiB of blanks put the feed itself past the 5 MiB that are read.
            r.set_content(std::string(6 * 1024 * 1024, ' ') + kFeed, "application/rss+xml");
        });
        inner.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kFeed, "application/rss+xml");
        });
        // Started after the handlers are in place, so that no request finds a path still missing.
        feeds.Start();
        inner.Start();
    }

    // Allows private addresses, as on a closed network.
    FetchRequest Open(const std::string& path) {
        FetchRequest request;
        request.url = feeds.url(path);
        request.userAgent = "quillon-directory/test";
        request.allowPrivate = true;
        request.timeout = 2s;
        return request;
    }

    // As on the open internet, where only `feeds` counts as public.
    FetchRequest Public(const std::string& url) {
        FetchRequest request;
        request.url = url;
        request.timeout = 2s;
        // Both servers are on loopback, so the port has to tell them apart: an address with the
        // port of inner counts as private.
        request.publicAddress = [port = feeds.port()](const sockaddr* a) {
            return IsPort(a, port);
        };
        return request;
    }

    LoopbackServer inner;
    LoopbackServer feeds;
};

TEST_F(FeedFetch, GetsTheBodyAndItsValidatorsAndAsksConditionallyAfter) {
    FetchResult result = FetchFeed(Open("/feed.xml"));
    ASSERT_EQ(result.outcome, FetchResult::Outcome::kBody) << result.error;
    EXPECT_EQ(result.body, kFeed);
    EXPECT_EQ(result.etag, "\"v1\"");
    EXPECT_EQ(result.lastModified, "Wed, 23 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(result.finalUrl, feeds.url("/feed.xml"));

    FetchRequest again = Open("/feed.xml");
    again.etag = result.etag;
    again.lastModified = result.lastModified;
    EXPECT_EQ(FetchFeed(again).outcome, FetchResult::Outcome::kNotModified);

    auto requests = feeds.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.find("If-None-Match"), requests[0].headers.end());
    EXPECT_EQ(requests[1].headers.find("If-None-Match")->second, "\"v1\"");
    EXPECT_EQ(requests[1].headers.find("If-Modified-Since")->second,
              "Wed, 23 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "quillon-directory/test");
}

TEST_F(FeedFetch, FollowsRedirectsItselfAndTellsPermanentOnes) {
    struct Case {
        const char* path;
        bool permanent;
    };
    // /moved goes through 301 and 308, /for-now through 301 and 302: one temporary hop makes
    // permanent false. A fetch without redirects reports true.
    for (const Case& c : {Case{"/moved", true}, Case{"/for-now", false}, Case{"/feed.xml", true}}) {
        FetchResult result = FetchFeed(Open(c.path));
        EXPECT_EQ(result.outcome, FetchResult::Outcome::kBody) << c.path << ": " << result.error;
        EXPECT_EQ(result.finalUrl, feeds.url("/feed.xml")) << c.path;
        EXPECT_EQ(result.permanent, c.permanent) << c.path;
    }
}

TEST_F(FeedFetch, FailsOnErrorsLoopsStallsAndForbiddenHops) {
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/missing", "HTTP status 404"},
        {"/loop", "too many redirects"},
        {"/to-ftp", "not http or https"},
        {"/to-user", "a user name or password"},
    };
    for (const Case& c : cases) {
        FetchResult result = FetchFeed(Open(c.path));
        EXPECT_EQ(result.outcome, FetchResult::Outcome::kFailed) << c.path;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.path << ": " << result.error;
    }
    EXPECT_EQ(feeds.hits("/loop"), 6);  // the first request and five redirects

    // At a byte per 20 ms about 15 arrive before the 300 ms are up. The 5 s bound leaves slack for
    // a slow machine, yet catches a fetch that ignores its timeout.
    FetchRequest drip = Open("/drip");
    drip.timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    FetchResult stalled = FetchFeed(drip);
    EXPECT_EQ(stalled.outcome, FetchResult::Outcome::kFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(FeedFetch, ReadsAtMostTheCapOfALongBody) {
    FetchResult result = FetchFeed(Open("/big"));
    ASSERT_EQ(result.outcome, FetchResult::Outcome::kBody) << result.error;
    // A body past the cap is cut, not failed: the first 5 MiB are all blanks, and nothing of kFeed
    // is left.
    EXPECT_EQ(result.body, std::string(5 * 1024 * 1024, ' '));
}

TEST_F(FeedFetch, SendsNoCookieItWasGiven) {
    ASSERT_EQ(FetchFeed(Open("/cookie")).outcome, FetchResult::Outcome::kBody);
    auto requests = feeds.requests();
    // Two requests show that the redirect was followed; without the second, a missing Cookie
    // header would prove nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/feed.xml");
    EXPECT_EQ(requests[1].headers.count("Cookie"), 0u);
}

// Each refusal comes before a connection is opened: the inner server, on a
// loopback address that does not count as public here, sees nothing, and
// the private address is never tried.
TEST_F(FeedFetch, RefusesNonPublicAddressesOnEachConnection) {
    std::string innerPort = std::to_string(inner.port());
    FetchRequest name = Public("http://inward.example.com:" + innerPort + "/feed.xml");
    // Pins the name to loopback, so the URL looks public and only the address behind it gives it
    // away.
    name.resolve = {"inward.example.com:" + innerPort + ":127.0.0.1"};
    FetchRequest toInward = Public(feeds.url("/to-inward"));
    toInward.resolve = name.resolve;
    // A literal address and a name that resolves to one, each asked for directly and then reached
    // through a redirect.
    const FetchRequest refused[] = {
        Public("http://127.0.0.1:" + innerPort + "/feed.xml"),
        name,
        Public(feeds.url("/to-private")),
        toInward,
    };
    for (const FetchRequest& request : refused) {
        FetchResult result = FetchFeed(request);
        EXPECT_EQ(result.outcome, FetchResult::Outcome::kFailed) << request.url;
        // A mere connection error would also give kFailed; refused shows that the address check
        // stopped it.
        EXPECT_TRUE(result.refused) << request.url << ": " << result.error;
    }
    EXPECT_EQ(inner.hits("/feed.xml"), 0);
    // The redirects themselves were served, so the refusal fell on the second hop.
    EXPECT_EQ(feeds.hits("/to-private"), 1);
    EXPECT_EQ(feeds.hits("/to-inward"), 1);

    // Without the seam, loopback is refused like any inward address.
    FetchRequest plain;
    plain.url = feeds.url("/feed.xml");
    EXPECT_TRUE(FetchFeed(plain).refused);
    // Has to stand before the last fetch, which does reach this path.
    EXPECT_EQ(feeds.hits("/feed.xml"), 0);
    // And the seam does let the public one through.
    EXPECT_EQ(FetchFeed(Public(feeds.url("/feed.xml"))).outcome, FetchResult::Outcome::kBody);
}

}  // namespace
