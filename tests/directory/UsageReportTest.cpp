#include <gtest/gtest.h>

#include "directory/ReportPrivacy.h"
#include "directory/ServiceBase.h"
#include "directory/ServiceRequests.h"
#include "tests/support/EnvGuard.h"

namespace {

TEST(EncodeReportValue, KeepsTheSafeBytesAndEscapesTheRest) {
    struct Case {
        CString value;
        std::string encoded;
    };
    const Case cases[] = {
        {"http://feeds.example.org/show.xml", "http://feeds.example.org/show.xml"},
        {"AZaz09-._~:/", "AZaz09-._~:/"},
        {"a b&c#d?e=f+g%h", "a%20b%26c%23d%3Fe%3Df%2Bg%25h"},
        {CString(u"Caf\u00E9 \u20AC"), "Caf%E9%20%80"},
        {CString(u"\u4E2D"), "%3F"},  // outside Windows-1252
        {CString(u"\U0001F600"), "%3F"},
        {"", ""},
        {"\"<'>", "%22%3C%27%3E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeReportValue(c.value).ToUtf8(), c.encoded) << c.encoded;
}

TEST(WithoutUserInfo, DropsNameAndPasswordWhateverTheForm) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://user:secret@feeds.test/rss", "https://feeds.test/rss"},
        {"http://user@feeds.test:8080/rss?a=b@c", "http://feeds.test:8080/rss?a=b@c"},
        {"http://feeds.test/path@x", "http://feeds.test/path@x"},
        // Forms the fetch accepts as well.
        {"http:/user:secret@feeds.test/rss", "http://feeds.test/rss"},
        {"http:///user:secret@feeds.test/rss", "http://feeds.test/rss"},
        {"HTTP://user:secret;auth=x@feeds.test:80/rss#top", "http://feeds.test/rss"},
        {"http://user:secret@[::1]:8080/rss", "http://[::1]:8080/rss"},
        {"http://@feeds.test/", "http://feeds.test/"},
        // Not splittable: nothing before the last '@' leaves.
        {"http://a@b@feeds.test/", "http://feeds.test/"},
        {"user:secret@feeds.test/rss", "feeds.test/rss"},
        {"feeds.test/rss", "feeds.test/rss"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string stripped = WithoutUserInfo(c.url).ToUtf8();
        EXPECT_EQ(stripped, c.expected) << c.url;
        EXPECT_EQ(stripped.find("secret"), std::string::npos) << c.url;
    }
}

TEST(UsageReportAddress, IsBasePathAndTheTwoValues) {
    EXPECT_EQ(
        UsageReportAddress("http://localhost", "http://u:p@f.test/a b", "Q&A").ToUtf8(),
        "http://localhost/podcast/loginfo/loginfo.php?pod=http://f.test/a%20b&titrenom=Q%26A");
    EXPECT_EQ(UsageReportAddress("http://localhost", "http://f.test/", "").ToUtf8(),
              "http://localhost/podcast/loginfo/loginfo.php?pod=http://f.test/&titrenom=");
}

TEST(ServiceBase, EnvironmentOverridesTheBuild) {
    {
        EnvGuard unset("QUILLON_SERVICE_BASE", std::nullopt);
        EXPECT_EQ(DefaultServiceBase().ToUtf8(), "http://localhost");
    }
    EnvGuard set("QUILLON_SERVICE_BASE", "http://127.0.0.1:9");
    EXPECT_EQ(DefaultServiceBase().ToUtf8(), "http://127.0.0.1:9");
}

}  // namespace

namespace {

TEST(IsPublicFeedUrl, KeepsTheUsersOwnHostsAndSecretsOut) {
    struct Case {
        const char* url;
        bool reported;
    };
    const Case cases[] = {
        {"http://feeds.example.org/show.xml", true},
        {"https://FEEDS.Example.ORG:8443/a/b?episode=3&format=mp3", true},
        {"http://8.8.8.8/feed", true},
        {"http://[2001:db8::1]/feed", true},
        {"http://172.32.0.1/feed", true},   // just outside 172.16.0.0/12
        {"http://100.128.0.1/feed", true},  // just outside 100.64.0.0/10
        {"http://[::ffff:8.8.8.8]/feed", true},
        {"http://[fec0::1]/feed", true},                         // outside fe80::/10
        {"http://feeds.test/rss?keyword=news&passage=2", true},  // names only alike
        // Loopback, private, shared and link-local addresses, every form.
        {"http://127.0.0.1:8080/feed", false},
        {"http://127.255.3.4/feed", false},
        {"http://127.1/feed", false},
        {"http://2130706433/feed", false},
        {"http://0x7f.0.0.1/feed", false},
        {"http://0.0.0.0/feed", false},
        {"http://10.1.2.3/feed", false},
        {"http://172.16.0.1/feed", false},
        {"http://172.31.255.255/feed", false},
        {"http://192.168.1.20/feed", false},
        {"http://100.64.0.1/feed", false},
        {"http://100.127.255.255/feed", false},
        {"http://169.254.1.1/feed", false},
        {"http://[::1]:8080/feed", false},
        {"http://[0:0:0:0:0:0:0:1]/feed", false},
        {"http://[fc00::5]/feed", false},
        {"http://[fdab:1234::1]/feed", false},
        {"http://[fe80::1%25eth0]/feed", false},
        {"http://[febf::1]/feed", false},
        {"http://[::ffff:127.0.0.1]/feed", false},
        {"http://[::ffff:7f00:1]/feed", false},
        {"http://[::ffff:192.168.0.1]/feed", false},
        {"http://[::ffff:a9fe:101]/feed", false},
        // Names of the user's own machine or network.
        {"http://localhost/feed", false},
        {"http://LOCALHOST:631/feed", false},
        {"http://localhost./feed", false},
        {"http://box.localhost/feed", false},
        {"http://nas.local/feed", false},
        {"http://media.lan/feed", false},
        {"http://pi.home.arpa/feed", false},
        {"http://feeds.corp.internal/feed", false},
        {"http://homeserver/feed", false},
        {"http://user:pw@nas.local/feed", false},
        // Credentials in the query, in any case and spelling of the field.
        {"https://paid.example.com/feed?auth=abc", false},
        {"https://paid.example.com/feed?format=mp3&token=abc", false},
        {"https://paid.example.com/feed?KEY=1", false},
        {"https://paid.example.com/feed?apikey=1", false},
        {"https://paid.example.com/feed?Api_Key=1", false},
        {"https://paid.example.com/feed?secret", false},
        {"https://paid.example.com/feed?password=x", false},
        {"https://paid.example.com/feed?pass=x", false},
        {"https://paid.example.com/feed?sig=x", false},
        {"https://paid.example.com/feed?Signature=x", false},
        {"https://paid.example.com/feed?a=1;session=x", false},
        {"https://paid.example.com/feed?ACCESS_TOKEN=x", false},
        {"https://paid.example.com/feed?%74oken=x", false},
        // Nothing to judge.
        {"", false},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPublicFeedUrl(c.url), c.reported) << c.url;
}

}  // namespace
