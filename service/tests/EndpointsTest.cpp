#include <gtest/gtest.h>

#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceFixture.h"

namespace {

using namespace std::chrono_literals;
using service::SqliteStore;

class Endpoints : public ::testing::Test {
protected:
    HttpReply Report(const std::string& pod, const std::string& title) {
        return Get(service_.port(), ReportTarget(pod, title));
    }
    std::string Listing(int count) {
        HttpReply reply =
            Get(service_.port(), "/podcast/biblio.php?Nread=" + std::to_string(count));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=windows-1252");
        return reply.body;
    }

    SqliteStore store_{":memory:"};
    InProcessService service_{store_};
};

TEST_F(Endpoints, AnEmptyDirectoryIsTheEndMarkerAlone) {
    EXPECT_EQ(Listing(10), "END");
    HttpReply health = Get(service_.port(), "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
}

TEST_F(Endpoints, ListsDistinctFeedsNewestFirstWithTheirLatestNonEmptyTitle) {
    HttpReply first = Report("http://a.test/rss", "Alpha");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "recorded\n");
    EXPECT_EQ(Report("http://b.test/rss", "Beta").status, 200);
    EXPECT_EQ(Report("http://c.test/rss", "").status, 200);
    EXPECT_EQ(Report("http://a.test/rss", "").status, 200);  // keeps "Alpha", moves up
    EXPECT_EQ(Report("http://b.test/rss", "Beta%202").status, 200);

    EXPECT_EQ(Listing(10),
              "Beta 2\nhttp://b.test/rss\n"
              "Alpha\nhttp://a.test/rss\n"
              "\nhttp://c.test/rss\n"
              "END");
    EXPECT_EQ(Listing(2), "Beta 2\nhttp://b.test/rss\nAlpha\nhttp://a.test/rss\nEND");
    EXPECT_EQ(Listing(1), "Beta 2\nhttp://b.test/rss\nEND");
    EXPECT_EQ(Listing(10000), Listing(10));
    EXPECT_EQ(store_.ReportCount(), 5);
}

TEST_F(Endpoints, DecodesTheClientsWindows1252AndServesItBack) {
    // As the client encodes them: every byte but the safe ones escaped.
    ASSERT_EQ(Report("http://f.test/caf%E9%3Fa%3D1%26b%3D2", "Caf%E9%20%80%20%93Q%26A%94").status,
              200);
    EXPECT_EQ(Listing(10), "Caf\xE9 \x80 \x93Q&A\x94\nhttp://f.test/caf\xE9?a=1&b=2\nEND");
    auto feeds = store_.RecentFeeds(1);
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds[0].title, "Caf\u00E9 \u20AC \u201CQ&A\u201D");
    EXPECT_EQ(feeds[0].url, "http://f.test/caf\u00E9?a=1&b=2");
}

TEST_F(Endpoints, ReadsAUtf8TitleAsUtf8AndListsItInWindows1252) {
    ASSERT_EQ(Report("http://u.test/", "Caf%C3%A9%20%E2%80%9CQ%E2%80%9D%20%E4%B8%AD").status, 200);
    EXPECT_EQ(Listing(1), "Caf\xE9 \x93Q\x94 ?\nhttp://u.test/\nEND");
    EXPECT_EQ(store_.RecentFeeds(1).front().title, "Caf\u00E9 \u201CQ\u201D ?");
}

TEST_F(Endpoints, OnlyTheLastLineOfTheListingReadsAsItsEnd) {
    const char* titles[] = {"END", "%20END", "END%09", "%09END%20%20", "END%0D"};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Report("http://end.test/" + std::to_string(i), titles[i]).status, 200)
            << titles[i];
    std::string body = Listing(10);
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = body.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = body.substr(at, end - at);
        std::size_t first = line.find_first_not_of(" \t\r");
        std::string core = first == std::string::npos
                               ? std::string()
                               : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        EXPECT_NE(core, "END") << "line " << lines << ": [" << line << "]";
        ++lines;
    }
    EXPECT_EQ(lines, 10u);
    EXPECT_TRUE(body.ends_with("\nEND"));
    auto stored = store_.RecentFeeds(10);
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored.back().title, "END") << "stored as it came";
}

TEST_F(Endpoints, MakesATitleListableAndKeepsTheLineLimit) {
    ASSERT_EQ(Report("http://f.test/", "Two%0Alines%0D%0Aand%00nul").status, 200);
    EXPECT_EQ(Listing(1), "Two lines  and nul\nhttp://f.test/\nEND");

    std::string longTitle;
    for (int i = 0; i < 600; ++i)
        longTitle += "%E9";
    ASSERT_EQ(Report("http://g.test/", longTitle).status, 200);
    std::string body = Listing(1);
    std::string firstLine = body.substr(0, body.find('\n'));
    EXPECT_EQ(firstLine, std::string(498, '\xE9'));
}

TEST_F(Endpoints, HeadGivesTheHeaderOfGetWithoutItsBody) {
    ASSERT_EQ(Report("http://a.test/", "A").status, 200);
    Connection connection(service_.port());
    connection.Send("HEAD /podcast/biblio.php?Nread=10 HTTP/1.1\r\nHost: x\r\n\r\n");
    HttpReply head = connection.Read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(Listing(10).size()));
    // The next reply on the same connection starts right after the header.
    connection.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(connection.Read().body, "ok\n");
}

TEST_F(Endpoints, ListingsSentAtOnceOnOneConnectionAreAnsweredInOrder) {
    ASSERT_EQ(Report("http://a.test/", "A").status, 200);
    ASSERT_EQ(Report("http://b.test/", "B").status, 200);
    const std::string one = "B\nhttp://b.test/\nEND";
    const std::string both = "B\nhttp://b.test/\nA\nhttp://a.test/\nEND";
    Connection connection(service_.port());
    connection.Send(
        "GET /podcast/biblio.php?Nread=1 HTTP/1.1\r\nHost: x\r\n\r\n"
        "HEAD /podcast/biblio.php?Nread=10 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /podcast/biblio.php?Nread=10 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    HttpReply first = connection.Read();
    EXPECT_EQ(first.body, one);
    EXPECT_EQ(first.headers["content-length"], std::to_string(one.size()));
    EXPECT_EQ(first.headers.count("connection"), 0u) << "kept alive";
    HttpReply head = connection.Read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(both.size()));
    HttpReply last = connection.Read();
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, both);
    EXPECT_EQ(last.headers["connection"], "close");
    EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
}

TEST_F(Endpoints, RefusesBadInputWithOneLineAndStoresNothing) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::string listing = "/podcast/biblio.php";
    const Case cases[] = {
        {listing, 400, "Nread is missing"},
        {listing + "?Nread=", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=ten", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=0", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=10001", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=-1", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=1e3", 400, "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=99999999999999999999", 400,
         "Nread must be a whole number from 1 to 10000"},
        {listing + "?Nread=%4", 400, "broken percent-encoding in the query"},
        {"/podcast/loginfo/loginfo.php", 400, "pod is missing"},
        {"/podcast/loginfo/loginfo.php?titrenom=T", 400, "pod is missing"},
        {ReportTarget("", "T"), 400, "pod is missing"},
        {ReportTarget("ftp://f.test/rss", "T"), 400, "pod must be an http or https URL"},
        {ReportTarget("f.test/rss", "T"), 400, "pod must be an http or https URL"},
        {ReportTarget("https://me:secret@f.test/rss", "T"), 400,
         "pod must not hold a user name or password"},
        {ReportTarget("http://me%40f.test/rss", "T"), 400,
         "pod must not hold a user name or password"},
        {ReportTarget("http://f.test/a%0Ab", "T"), 400, "pod must not hold control characters"},
        {ReportTarget("http://f.test/" + std::string(485, 'a'), "T"), 400,
         "pod is longer than 498 bytes"},
        {ReportTarget("http://f.test/", std::string(2001, 'a')), 400,
         "a query value is longer than 2000 bytes"},
        {ReportTarget("http://f.test/%zz", "T"), 400, "broken percent-encoding in the query"},
        {ReportTarget("http://f.test/", "50%"), 400, "broken percent-encoding in the query"},
        {"/podcast/other.php", 404, "not found"},
        {"/", 404, "not found"},
        {"/podcast/biblio.php/x?Nread=10", 404, "not found"},
    };
    for (const Case& c : cases) {
        HttpReply reply = Get(service_.port(), c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body + "\n") << c.target;
    }
    EXPECT_EQ(store_.ReportCount(), 0);
    EXPECT_EQ(Listing(10), "END");
}

TEST_F(Endpoints, AnswersRawRequestsAndClosesWhereTheirFramingIsInDoubt) {
    struct Case {
        std::string request;
        int status;
        std::string body;
        bool closes;
    };
    const std::string report = ReportTarget("http://f.test/", "T");
    const std::string hidden =
        "GET " + ReportTarget("http://hidden.test/", "H") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    auto withTransferEncoding = [&](const std::string& coding) {
        return "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
               hidden;
    };
    const std::string notEncoded = "unsupported Transfer-Encoding";
    const Case cases[] = {
        {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200, "ok\n", false},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 200, "ok\n", false},
        // Absolute-form, as sent to a proxy: served as its path.
        {"GET http://dir.test/podcast/biblio.php?Nread=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "END",
         false},
        {"GET HTTPS://dir.test:8642/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200, "ok\n", false},
        {"GET http://dir.test HTTP/1.1\r\nHost: x\r\n\r\n", 404, "not found\n", false},
        {"GET ftp://dir.test/healthz HTTP/1.1\r\nHost: x\r\n\r\n", 404, "not found\n", false},
        // HTTP/1.0 needs no Host.
        {"GET /healthz HTTP/1.0\r\n\r\n", 200, "ok\n", true},
        {"GET /healthz HTTP/1.1\r\n\r\n", 400, "Host is missing\n", true},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, "more than one Host\n", true},
        // Any body to a known path with the wrong method: 405, and the body
        // is not read as a request.
        {"POST " + report + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405,
         "only GET and HEAD are allowed\n", false},
        {"DELETE /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 405, "only GET and HEAD are allowed\n",
         false},
        {"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx", 405,
         "only GET and HEAD are allowed\n", true},
        {"POST /podcast/biblio.php HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         405, "only GET and HEAD are allowed\n", true},
        {"PUT /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         405, "only GET and HEAD are allowed\n", true},
        {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx", 404, "not found\n",
         true},
        {"GET " + report + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413,
         "no request body is accepted\n", true},
        {"GET " + report +
             " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413, "no request body is accepted\n", true},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", 413,
         "no request body is accepted\n", true},
        // Anything but "chunked" alone leaves the end of the body to guess:
        // a report hidden after the header must not run.
        {withTransferEncoding("chunked, identity"), 400, notEncoded + "\n", true},
        {withTransferEncoding("xchunked"), 400, notEncoded + "\n", true},
        {withTransferEncoding("identity"), 400, notEncoded + "\n", true},
        {withTransferEncoding("gzip, chunked"), 400, notEncoded + "\n", true},
        {withTransferEncoding("identity\r\nTransfer-Encoding: chunked"), 400, notEncoded + "\n",
         true},
        {"GET /healthz HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         notEncoded + "\n", true},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n",
         400, "malformed request\n", true},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
         400, "malformed request\n", true},
        {"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", 431,
         "request header too large\n", true},
        {"NONSENSE\r\n\r\n", 400, "malformed request\n", true},
    };
    for (const Case& c : cases) {
        const std::string name = c.request.substr(0, c.request.find("\r\n\r\n"));
        Connection connection(service_.port());
        connection.Send(c.request);
        HttpReply reply = connection.Read();
        EXPECT_EQ(reply.status, c.status) << name;
        EXPECT_EQ(reply.body, c.body) << name;
        if (c.status == 405) {
            EXPECT_EQ(reply.headers["allow"], "GET, HEAD") << name;
        }
        if (c.closes) {
            EXPECT_EQ(reply.headers["connection"], "close") << name;
            EXPECT_TRUE(connection.ClosedWithin(5s)) << name;
        } else {
            connection.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(connection.Read().body, "ok\n") << name;
        }
    }
    EXPECT_EQ(store_.ReportCount(), 0);
    EXPECT_EQ(Listing(10), "END");
}

}  // namespace
