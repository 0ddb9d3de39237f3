#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Http.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/LoopbackServer.h"

namespace {

// Answers every request itself, as a proxy with a cached copy would, and
// refuses nothing, so a CONNECT is answered too (and the TLS that follows
// fails).
const char* const kProxyReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";

std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

struct ProxyCase {
    const char* variable;
    const char* scheme;
    bool throughProxy;
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) {
    return out << c.variable << " for " << c.scheme;
}

class HttpProxyTest : public HttpTest, public testing::WithParamInterface<ProxyCase> {};

// The origin's name cannot be resolved here, so a request that skipped the
// proxy fails to resolve rather than reach anything.
TEST_P(HttpProxyTest, TheSchemesVariableNamesTheProxy) {
    const ProxyCase& c = GetParam();
    RawLoopbackServer proxy(kProxyReply);
    EnvGuard setting(c.variable, "http://127.0.0.1:" + std::to_string(proxy.port()));

    const std::string scheme = c.scheme;
    const Fetched fetched = Fetch(scheme + "://" + kUnresolvableHost + "/feed.xml?x=1");
    const std::vector<std::string> seen = proxy.requests();
    if (!c.throughProxy) {
        EXPECT_FALSE(fetched.sent);
        EXPECT_EQ(fetched.sendError, ERROR_INTERNET_NAME_NOT_RESOLVED);
        EXPECT_TRUE(seen.empty());
        return;
    }
    ASSERT_EQ(seen.size(), 1u);
    if (scheme == "http") {
        EXPECT_EQ(FirstLine(seen[0]), "GET http://" + kUnresolvableHost + "/feed.xml?x=1 HTTP/1.1");
        EXPECT_NE(seen[0].find("\r\nUser-Agent: WceHttp\r\n"), std::string::npos);
        ASSERT_TRUE(fetched.sent) << fetched.sendError;
        EXPECT_EQ(fetched.read.body, "via proxy");
    } else {
        EXPECT_EQ(FirstLine(seen[0]), "CONNECT " + kUnresolvableHost + ":443 HTTP/1.1");
        EXPECT_FALSE(fetched.sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, HttpProxyTest,
                         testing::Values(ProxyCase{"http_proxy", "http", true},
                                         ProxyCase{"HTTP_PROXY", "http", true},
                                         ProxyCase{"all_proxy", "http", true},
                                         ProxyCase{"ALL_PROXY", "https", true},
                                         ProxyCase{"https_proxy", "https", true},
                                         ProxyCase{"HTTPS_PROXY", "https", true},
                                         ProxyCase{"http_proxy", "https", false},
                                         ProxyCase{"HTTPS_PROXY", "http", false}),
                         [](const auto& tested) {
                             return std::string(tested.param.variable) + "_" + tested.param.scheme;
                         });

struct NoProxyCase {
    const char* variable;
    const char* hosts;
    bool direct;
};

std::ostream& operator<<(std::ostream& out, const NoProxyCase& c) {
    return out << c.variable << "=" << c.hosts;
}

class HttpNoProxyTest : public HttpTest, public testing::WithParamInterface<NoProxyCase> {};

TEST_P(HttpNoProxyTest, ExemptHostsAreReachedDirectly) {
    const NoProxyCase& c = GetParam();
    LoopbackServer origin;
    origin.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/xml");
    });
    origin.Start();
    RawLoopbackServer proxy(kProxyReply);
    EnvGuard viaProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    EnvGuard exempt(c.variable, std::string(c.hosts));

    const Fetched fetched = Fetch(origin.url("/feed.xml"));
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_EQ(fetched.read.body, c.direct ? "direct" : "via proxy");
    EXPECT_EQ(origin.hits("/feed.xml"), c.direct ? 1 : 0);
    EXPECT_EQ(proxy.requests().size(), c.direct ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Environment, HttpNoProxyTest,
                         testing::Values(NoProxyCase{"no_proxy", "127.0.0.1", true},
                                         NoProxyCase{"NO_PROXY", "localhost,127.0.0.1", true},
                                         NoProxyCase{"no_proxy", "feeds.example.com", false}),
                         [](const auto& tested) {
                             return std::string(tested.param.variable) + "_" +
                                    std::to_string(tested.index);
                         });

}  // namespace
