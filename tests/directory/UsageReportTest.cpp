#include <gtest/gtest.h>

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
