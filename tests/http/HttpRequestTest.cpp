#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Http.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

class HttpRequestTest : public HttpTest {};

TEST_F(HttpRequestTest, SendsTheApplicationsRequestAndNoCredentials) {
    LoopbackServer origin;
    origin.server().Get("/podcast/biblio.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<rss/>", "text/xml");
    });
    origin.Start();

    const std::string url = "http://listener:secret@127.0.0.1:" + std::to_string(origin.port()) +
                            "/podcast/biblio.php?Nread=10";
    HttpChain chain(url);
    ASSERT_TRUE(chain.opened());
    EXPECT_EQ(HttpQueryStatusCode(chain.request()), 0u);
    ASSERT_TRUE(chain.Send()) << chain.sendError();
    EXPECT_EQ(HttpQueryStatusCode(chain.request()), 200u);
    const BodyRead read = ReadBody(chain.request());
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.body, "<rss/>");

    const std::vector<RecordedRequest> seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    const RecordedRequest& request = seen[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/podcast/biblio.php?Nread=10");
    const auto header = [&](const char* name) {
        auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(request.headers.count("Accept"), 1u);
    EXPECT_EQ(header("Accept"), "text/*");
    EXPECT_EQ(header("Content-Type"), "text/*");
    EXPECT_EQ(header("User-Agent"), "WceHttp");
    EXPECT_EQ(header("Pragma"), "no-cache");
    EXPECT_EQ(header("Connection"), "Keep-Alive");
    EXPECT_EQ(header("Host"), "127.0.0.1:" + std::to_string(origin.port()));
    EXPECT_EQ(request.headers.count("Authorization"), 0u);
    for (const auto& [name, value] : request.headers) {
        EXPECT_EQ(value.find("secret"), std::string::npos) << name;
    }
}

TEST_F(HttpRequestTest, SendsEveryExtraHeaderLine) {
    LoopbackServer origin;
    origin.server().Get("/feed", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    origin.Start();

    HttpChain chain(origin.url("/feed"));
    ASSERT_TRUE(chain.Send("Content-Type: text/*\r\nX-Listener: 42\r\nX-Last: yes"));
    ReadBody(chain.request());
    const std::vector<RecordedRequest> seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    const httplib::Headers& headers = seen[0].headers;
    ASSERT_EQ(headers.count("X-Listener"), 1u);
    EXPECT_EQ(headers.find("X-Listener")->second, "42");
    ASSERT_EQ(headers.count("X-Last"), 1u);
    EXPECT_EQ(headers.find("X-Last")->second, "yes");
    EXPECT_EQ(headers.find("Content-Type")->second, "text/*");
}

struct TargetCase {
    const char* name;
    std::string given;  // UTF-8
    std::string onWire;
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c) {
    return out << c.given;
}

class HttpTargetTest : public HttpTest, public testing::WithParamInterface<TargetCase> {};

TEST_P(HttpTargetTest, GoesOutEncodedOnlyWhereTheRequestLineNeedsIt) {
    LoopbackServer origin;
    origin.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    origin.Start();

    const Fetched fetched = Fetch(origin.url(GetParam().given));
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_EQ(fetched.read.body, "ok");
    const std::vector<RecordedRequest> seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, GetParam().onWire);
}

const TargetCase kTargetCases[] = {
    {"Plain", "/shows/feed.xml?id=7&page=2", "/shows/feed.xml?id=7&page=2"},
    {"Space", "/my show/feed.xml?q=a b", "/my%20show/feed.xml?q=a%20b"},
    {"NonAscii", "/\xC3\xA9mission/\xE2\x82\xAC", "/%C3%A9mission/%E2%82%AC"},
    {"EscapesKept", "/a%20b/%C3%A9?x=%2F", "/a%20b/%C3%A9?x=%2F"},
    {"DotSegmentsKept", "/a/../b/./c", "/a/../b/./c"},
    {"Punctuation", "/~user/(1)/a+b;c=d,e!$'*", "/~user/(1)/a+b;c=d,e!$'*"},
};

INSTANTIATE_TEST_SUITE_P(Targets, HttpTargetTest, testing::ValuesIn(kTargetCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct BodyCase {
    size_t size;
    DWORD block;
};

class HttpBodyTest : public HttpTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBodyTest, ComesInBlocksNoLargerThanAskedThatMakeUpTheBody) {
    const std::string body = PatternBody(GetParam().size);
    LoopbackServer origin;
    origin.server().Get("/episode.mp3", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "audio/mpeg");
    });
    origin.Start();

    const Fetched fetched = Fetch(origin.url("/episode.mp3"), GetParam().block);
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_TRUE(fetched.read.complete) << fetched.read.error;
    EXPECT_LE(fetched.read.largestBlock, GetParam().block);
    EXPECT_EQ(fetched.read.body.size(), body.size());
    EXPECT_TRUE(fetched.read.body == body) << "the bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Sizes, HttpBodyTest,
                         testing::Values(BodyCase{0, 4096}, BodyCase{1, 4096}, BodyCase{4095, 4096},
                                         BodyCase{4096, 4096}, BodyCase{4097, 4096},
                                         BodyCase{1 << 20, 4096}, BodyCase{1 << 20, 1000},
                                         BodyCase{50000, 1},
                                         // More than the receive ring holds, in
                                         // blocks that fill it and drain it.
                                         BodyCase{5 << 20, 4096}, BodyCase{5 << 20, 512 * 1024},
                                         BodyCase{5 << 20, 3 << 20}),
                         [](const auto& tested) {
                             return std::to_string(tested.param.size) + "in" +
                                    std::to_string(tested.param.block);
                         });

TEST_F(HttpRequestTest, EndOfBodyStaysAtZero) {
    LoopbackServer origin;
    origin.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("abc", "text/plain");
    });
    origin.Start();

    HttpChain chain(origin.url("/short"));
    ASSERT_TRUE(chain.Send());
    EXPECT_EQ(ReadBody(chain.request()).body, "abc");
    char buffer[16];
    DWORD got = 99;
    EXPECT_TRUE(InternetReadFile(chain.request(), buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
}

TEST_F(HttpRequestTest, ReportsTheServersStatusWithItsBody) {
    LoopbackServer origin;
    origin.server().Get(R"(/status/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                            res.status = std::stoi(req.matches[1]);
                            res.set_content("status " + std::string(req.matches[1]), "text/plain");
                        });
    origin.Start();

    for (const DWORD status : {200u, 404u, 410u, 500u, 503u}) {
        SCOPED_TRACE(status);
        const Fetched fetched = Fetch(origin.url("/status/" + std::to_string(status)));
        ASSERT_TRUE(fetched.sent) << fetched.sendError;
        EXPECT_EQ(fetched.status, status);
        EXPECT_EQ(fetched.read.body, "status " + std::to_string(status));
    }
}

// /hop/N redirects to /hop/N-1; /hop/0 is the page. Every redirect carries a
// body of its own, which must not show in the page's.
LoopbackServer& AddHops(LoopbackServer& origin) {
    origin.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int left = std::stoi(req.matches[1]);
        if (left == 0) {
            res.set_content("landed", "text/plain");
            return;
        }
        res.set_content("moved along", "text/plain");
        res.set_header("Location", "/hop/" + std::to_string(left - 1));
        res.status = left % 2 == 0 ? 301 : 302;
    });
    return origin;
}

TEST_F(HttpRequestTest, FollowsUpToTenRedirectsToTheFinalResponse) {
    LoopbackServer origin;
    AddHops(origin).Start();

    for (const int hops : {1, 10}) {
        SCOPED_TRACE(hops);
        const Fetched fetched = Fetch(origin.url("/hop/" + std::to_string(hops)));
        ASSERT_TRUE(fetched.sent) << fetched.sendError;
        EXPECT_EQ(fetched.status, 200u);
        EXPECT_TRUE(fetched.read.complete);
        EXPECT_EQ(fetched.read.body, "landed");
    }
    EXPECT_EQ(origin.hits("/hop/0"), 2);
}

TEST_F(HttpRequestTest, FollowsARedirectToAnotherServer) {
    LoopbackServer target;
    target.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<rss>moved</rss>", "text/xml");
    });
    target.Start();
    LoopbackServer origin;
    origin.server().Get("/old.xml", [&target](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(target.url("/feed.xml"), 307);
    });
    origin.Start();

    const Fetched fetched = Fetch(origin.url("/old.xml"));
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.read.body, "<rss>moved</rss>");
    EXPECT_EQ(target.hits("/feed.xml"), 1);
}

TEST_F(HttpRequestTest, TellsTheFinalAnswersHeadersAndTheRedirectsOnTheWay) {
    LoopbackServer origin;
    // /chain/CODES: each code in turn sends on to the rest, then the feed.
    origin.server().Get(R"(/chain/(\d*))",
                        [&origin](const httplib::Request& req, httplib::Response& res) {
                            const std::string codes = req.matches[1];
                            if (codes.empty()) {
                                res.set_header("ETag", "\"final\"");
                                res.set_header("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
                                res.set_content("<rss/>", "text/xml");
                                return;
                            }
                            const int code = std::stoi(codes.substr(0, 3));
                            res.set_header("ETag", "\"hop\"");
                            res.set_redirect(origin.url("/chain/" + codes.substr(3)), code);
                        });
    origin.Start();
    const struct {
        const char* codes;
        int count;
        bool permanent;
    } cases[] = {
        {"", 0, true},       {"301", 1, true},     {"308", 1, true},
        {"301308", 2, true}, {"302", 1, false},    {"303", 1, false},
        {"307", 1, false},   {"301307", 2, false}, {"302301", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        HttpChain chain(origin.url(std::string("/chain/") + c.codes));
        ASSERT_TRUE(chain.opened());
        EXPECT_EQ(HttpQueryHeader(chain.request(), "ETag").ToUtf8(), "");
        ASSERT_TRUE(chain.Send()) << chain.sendError();
        EXPECT_EQ(HttpQueryStatusCode(chain.request()), 200u);
        // The redirects' own headers are not the answer's.
        EXPECT_EQ(HttpQueryHeader(chain.request(), "etag").ToUtf8(), "\"final\"");
        EXPECT_EQ(HttpQueryHeader(chain.request(), "LAST-MODIFIED").ToUtf8(),
                  "Tue, 01 Dec 2026 10:00:00 GMT");
        EXPECT_EQ(HttpQueryHeader(chain.request(), "Content-Range").ToUtf8(), "");
        const HTTP_REDIRECTS redirects = HttpQueryRedirects(chain.request());
        EXPECT_EQ(redirects.count, c.count);
        EXPECT_EQ(redirects.permanent, c.permanent);
        EXPECT_EQ(redirects.finalUrl.ToUtf8(), origin.url("/chain/"));
    }
}

TEST_F(HttpRequestTest, MoreThanTenRedirectsFailTheSend) {
    LoopbackServer origin;
    AddHops(origin).Start();

    const Fetched fetched = Fetch(origin.url("/hop/11"));
    EXPECT_FALSE(fetched.sent);
    EXPECT_EQ(fetched.sendError, ERROR_HTTP_REDIRECT_FAILED);
    EXPECT_EQ(origin.hits("/hop/1"), 1);
    EXPECT_EQ(origin.hits("/hop/0"), 0);
}

TEST_F(HttpRequestTest, ClosingMidBodyLeavesTheServerServing) {
    const std::string body = PatternBody(4 << 20);
    LoopbackServer origin;
    origin.server().Get("/big", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "audio/mpeg");
    });
    origin.Start();

    {
        HttpChain chain(origin.url("/big"));
        ASSERT_TRUE(chain.Send());
        char buffer[4096];
        for (int i = 0; i < 3; ++i) {
            DWORD got = 0;
            ASSERT_TRUE(InternetReadFile(chain.request(), buffer, sizeof buffer, &got));
            ASSERT_GT(got, 0u);
        }
        chain.CloseRequest();
    }
    const Fetched again = Fetch(origin.url("/big"));
    ASSERT_TRUE(again.sent) << again.sendError;
    EXPECT_TRUE(again.read.body == body);
}

}  // namespace
