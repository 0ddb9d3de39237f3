/*
 * Runs whole GETs against two loopback servers, one plain and one with TLS, to show how an https
 * request treats the CA file, a peer that speaks no TLS and a redirect down to http. SetUp
 * registers the routes and starts both servers; a test then picks the CA file with SetHttpCaFile
 * and judges what Fetch returns. The two /feed.xml bodies differ, so the body tells which server
 * answered.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Http.h"
#include "platform/Testing.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

class HttpTlsTest : public HttpTest {
protected:
    void SetUp() override {
        m_plain.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<rss>plain</rss>", "text/xml");
        });
        m_plain.Start();
        m_secure.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<rss>secure</rss>", "text/xml");
        });
        // The target is built while the request is handled. m_plain has been started by then, so
        // its port is known.
        m_secure.server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(m_plain.url("/feed.xml"));
        });
        m_secure.Start();
    }

    LoopbackServer m_plain;
    TlsLoopbackServer m_secure;
};

TEST_F(HttpTlsTest, TrustedCertificateServesTheBodyByAddressAndByName) {
    SetHttpCaFile(m_secure.certificatePath());
    const std::string port = std::to_string(m_secure.port());
    // One certificate has to match both spellings of the host, the address and the name.
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        SCOPED_TRACE(host);
        const Fetched fetched = Fetch("https://" + host + ":" + port + "/feed.xml");
        ASSERT_TRUE(fetched.sent) << fetched.sendError;
        EXPECT_EQ(fetched.status, 200u);
        EXPECT_TRUE(fetched.read.complete) << fetched.read.error;
        EXPECT_EQ(fetched.read.body, "<rss>secure</rss>");
    }
}

TEST_F(HttpTlsTest, UntrustedCertificateFailsTheSend) {
    TlsLoopbackServer other;
    other.Start();
    // The system store, then a CA file that holds some other certificate.
    for (const std::string& caFile : {std::string(), other.certificatePath()}) {
        SCOPED_TRACE(caFile);
        SetHttpCaFile(caFile);
        const Fetched fetched = Fetch(m_secure.url("/feed.xml"));
        EXPECT_FALSE(fetched.sent);
        EXPECT_EQ(fetched.sendError, ERROR_INTERNET_INVALID_CA);
    }
    // A refused certificate ends the handshake before the request goes out, so the route is never
    // reached.
    EXPECT_EQ(m_secure.hits("/feed.xml"), 0);
}

TEST_F(HttpTlsTest, TlsToAServerWithoutItFailsTheSend) {
    // With the right CA file set, a missing CA cannot be the cause of the failure below.
    SetHttpCaFile(m_secure.certificatePath());
    const Fetched fetched =
        Fetch("https://127.0.0.1:" + std::to_string(m_plain.port()) + "/feed.xml");
    EXPECT_FALSE(fetched.sent);
    EXPECT_EQ(fetched.sendError, ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
}

TEST_F(HttpTlsTest, RedirectFromHttpsToHttpIsFollowed) {
    SetHttpCaFile(m_secure.certificatePath());
    const Fetched fetched = Fetch(m_secure.url("/to-plain"));
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(fetched.read.body, "<rss>plain</rss>");
    EXPECT_EQ(m_plain.hits("/feed.xml"), 1);
}

}  // namespace
