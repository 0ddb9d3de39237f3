#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Http.h"
#include "platform/Testing.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

class HttpOpenTest : public HttpTest {};

TEST_F(HttpOpenTest, RequestsSpeakOnlyHttpAndHttps) {
    HINTERNET root = InternetOpen("WceHttp");
    ASSERT_NE(root, nullptr);
    HINTERNET connect = InternetConnect(root, "127.0.0.1", 21);
    ASSERT_NE(connect, nullptr);
    for (const char* scheme : {"ftp", "file", "gopher", "httpx", ""}) {
        SCOPED_TRACE(scheme);
        SetLastError(0);
        EXPECT_EQ(HttpOpenRequest(connect, "GET", "/etc/passwd", "text/*", scheme), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    for (const char* scheme : {"http", "https", "HTTP", "Https"}) {
        SCOPED_TRACE(scheme);
        HINTERNET request = HttpOpenRequest(connect, "GET", "/", "text/*", scheme);
        EXPECT_NE(request, nullptr);
        InternetCloseHandle(request);
    }
    InternetCloseHandle(connect);
    InternetCloseHandle(root);
    InternetCloseHandle(nullptr);
}

// file: URLs never get this far: they name no host, so they do not split.
TEST_F(HttpOpenTest, CrackedUrlsOfOtherSchemesGoNoFurther) {
    for (const char* url : {"ftp://127.0.0.1/pub/show.mp3", "podcast://127.0.0.1:8080/feed"}) {
        SCOPED_TRACE(url);
        URL_COMPONENTS parts;
        ASSERT_TRUE(InternetCrackUrl(url, parts));
        HINTERNET root = InternetOpen("WceHttp");
        HINTERNET connect = InternetConnect(root, parts.hostName, parts.port ? parts.port : 1);
        ASSERT_NE(connect, nullptr);
        SetLastError(0);
        EXPECT_EQ(HttpOpenRequest(connect, "GET", parts.urlPath, "text/*", parts.scheme), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        InternetCloseHandle(connect);
        InternetCloseHandle(root);
    }
}

TEST_F(HttpOpenTest, ConnectionNeedsAHost) {
    HINTERNET root = InternetOpen("WceHttp");
    ASSERT_NE(root, nullptr);
    SetLastError(0);
    EXPECT_EQ(InternetConnect(root, "", 80), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    // A scheme without a default port gets as far as the request, which
    // refuses the scheme.
    HINTERNET connect = InternetConnect(root, "example.com", 0);
    ASSERT_NE(connect, nullptr);
    SetLastError(0);
    EXPECT_EQ(HttpOpenRequest(connect, "GET", "/feed", "text/*", "podcast"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    InternetCloseHandle(connect);
    InternetCloseHandle(root);
}

// The servers the send failures need, alive for one case.
struct SendFixtures {
    SendFixtures() {
        http.server().Get("/never", [this](const httplib::Request&, httplib::Response& res) {
            http.HoldUntil([] { return false; });
            res.set_content("too late", "text/plain");
        });
        http.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        http.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1:1/show.mp3");
        });
        http.Start();
    }
    LoopbackServer http;
    FullLoopbackPort full;
    RawLoopbackServer silent{""};
    RawLoopbackServer notHttp{"SSH-2.0-OpenSSH_9.2\r\n"};
};

struct SendCase {
    const char* name;
    std::function<std::string(SendFixtures&)> url;
    DWORD error;
    std::chrono::seconds connectLimit{30};
    std::chrono::seconds stallLimit{60};
};

std::ostream& operator<<(std::ostream& out, const SendCase& c) {
    return out << c.name;
}

class HttpSendFailureTest : public HttpTest, public testing::WithParamInterface<SendCase> {};

TEST_P(HttpSendFailureTest, FailsTheSendWithItsNumber) {
    SetHttpTimeouts(GetParam().connectLimit, GetParam().stallLimit);
    SendFixtures fixtures;
    HttpChain chain(GetParam().url(fixtures));
    ASSERT_TRUE(chain.opened()) << chain.openError();
    EXPECT_FALSE(chain.Send());
    EXPECT_EQ(chain.sendError(), GetParam().error);
    EXPECT_EQ(HttpQueryStatusCode(chain.request()), 0u);
    DWORD got = 1;
    char buffer[16];
    EXPECT_FALSE(InternetReadFile(chain.request(), buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
}

const SendCase kSendCases[] = {
    {"PortRefused",
     [](SendFixtures&) { return "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/"; },
     ERROR_INTERNET_CANNOT_CONNECT},
    {"NameNotResolved", [](SendFixtures&) { return "http://" + kUnresolvableHost + "/feed.xml"; },
     ERROR_INTERNET_NAME_NOT_RESOLVED},
    {"ClosedWithoutReply", [](SendFixtures& f) { return f.silent.url("/feed.xml"); },
     ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"ReplyIsNotHttp", [](SendFixtures& f) { return f.notHttp.url("/feed.xml"); },
     ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {"RedirectToFile", [](SendFixtures& f) { return f.http.url("/to-file"); },
     ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    {"RedirectToFtp", [](SendFixtures& f) { return f.http.url("/to-ftp"); },
     ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    {"HeadersNeverCome", [](SendFixtures& f) { return f.http.url("/never"); },
     ERROR_INTERNET_TIMEOUT, std::chrono::seconds(30), std::chrono::seconds(1)},
    {"ConnectTimesOut", [](SendFixtures& f) { return f.full.url("/feed.xml"); },
     ERROR_INTERNET_TIMEOUT, std::chrono::seconds(1)},
    {"Ipv6LiteralPortRefused",
     [](SendFixtures&) {
         return "http://[::1]:" + std::to_string(UnusedLoopbackPort()) + "/feed.xml";
     },
     ERROR_INTERNET_CANNOT_CONNECT},
};

INSTANTIATE_TEST_SUITE_P(Failures, HttpSendFailureTest, testing::ValuesIn(kSendCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

class HttpReadFailureTest : public HttpTest {};

TEST_F(HttpReadFailureTest, BodyCutOffFailsTheReadAfterWhatArrived) {
    constexpr size_t kSent = 100 * 1024;
    const std::string sent = PatternBody(kSent);
    LoopbackServer origin;
    origin.server().Get("/cut", [&sent](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1 << 20, "audio/mpeg",
                                 [&sent](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= sent.size())
                                         return false;  // drops the connection
                                     sink.write(sent.data() + offset, sent.size() - offset);
                                     return true;
                                 });
    });
    origin.Start();
    RawLoopbackServer raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this");

    struct Case {
        std::string url;
        std::string arrived;
    };
    for (const Case& c : {Case{origin.url("/cut"), sent}, Case{raw.url("/cut"), "only this"}}) {
        SCOPED_TRACE(c.url);
        HttpChain chain(c.url);
        ASSERT_TRUE(chain.Send()) << chain.sendError();
        const BodyRead read = ReadBody(chain.request());
        EXPECT_FALSE(read.complete);
        EXPECT_EQ(read.error, ERROR_INTERNET_CONNECTION_ABORTED);
        EXPECT_TRUE(read.body == c.arrived) << read.body.size() << " bytes arrived";
    }
}

TEST_F(HttpReadFailureTest, StalledBodyFailsTheReadOnceTheStallTimeHasPassed) {
    SetHttpTimeouts(std::chrono::seconds(30), std::chrono::seconds(1));
    const std::string start = PatternBody(5000);
    LoopbackServer origin;
    origin.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(20000, "audio/mpeg",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) {
                                         sink.write(start.data(), start.size());
                                         return true;
                                     }
                                     origin.HoldUntil([] { return false; });
                                     return false;
                                 });
    });
    origin.Start();

    HttpChain chain(origin.url("/stall"));
    ASSERT_TRUE(chain.Send()) << chain.sendError();
    const BodyRead read = ReadBody(chain.request());
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.error, ERROR_INTERNET_TIMEOUT);
    EXPECT_TRUE(read.body == start) << read.body.size() << " bytes arrived";
}

}  // namespace
