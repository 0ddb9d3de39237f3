#include <gtest/gtest.h>

#include <string>

#include "platform/Http.h"
#include "tests/http/HttpTestSupport.h"

namespace {

struct CrackCase {
    const char* name;
    std::string url;  // UTF-8
    bool ok;
    std::string scheme;
    std::string host;
    INTERNET_PORT port;
    std::string path;
};

std::ostream& operator<<(std::ostream& out, const CrackCase& c) {
    return out << c.url;
}

const std::string kLongHost = std::string(1020, 'h') + ".com";     // 1024 characters
const std::string kLongestHost = std::string(1019, 'h') + ".com";  // 1023
const std::string kLongPath = "/" + std::string(1023, 'p');        // 1024
const std::string kVeryLongQuery = "/feed?" + std::string(20000, 'q');
const std::string kLongestPath = "/feed?" + std::string(1017, 'q');  // 1023

const CrackCase kCrackCases[] = {
    {"QueryKept", "http://www.example.com/podcast/biblio.php?Nread=10", true, "http",
     "www.example.com", 80, "/podcast/biblio.php?Nread=10"},
    {"ExplicitPortFragmentDropped", "https://feeds.example.org:8443/rss.xml#latest", true, "https",
     "feeds.example.org", 8443, "/rss.xml"},
    {"HttpsDefaultPort", "https://feeds.example.org/rss.xml", true, "https", "feeds.example.org",
     443, "/rss.xml"},
    {"FtpDefaultPort", "ftp://files.example.net/show.mp3", true, "ftp", "files.example.net", 21,
     "/show.mp3"},
    {"UnknownSchemeNoPort", "podcast://example.net/feed", true, "podcast", "example.net", 0,
     "/feed"},
    {"CredentialsDropped", "http://user:secret@example.com:8080/private?x=1", true, "http",
     "example.com", 8080, "/private?x=1"},
    {"SchemeLowered", "HTTP://Example.COM/A", true, "http", "Example.COM", 80, "/A"},
    {"NoPath", "http://example.com", true, "http", "example.com", 80, "/"},
    {"QueryWithoutPath", "http://example.com?page=2", true, "http", "example.com", 80, "/?page=2"},
    {"Ipv6Literal", "http://[::1]:8080/a", true, "http", "[::1]", 8080, "/a"},
    {"TextKeptAsWritten", "http://example.com/a b/\xC3\xA9t\xC3\xA9%20x?q=1 2", true, "http",
     "example.com", 80, "/a b/\xC3\xA9t\xC3\xA9%20x?q=1 2"},
    {"LongestHost", "http://" + kLongestHost + "/", true, "http", kLongestHost, 80, "/"},
    {"LongestPath", "http://example.com" + kLongestPath, true, "http", "example.com", 80,
     kLongestPath},
    {"HostTooLong", "http://" + kLongHost + "/feed", false, "http", "", 80, "/feed"},
    {"LongPath", "http://example.com" + kLongPath, true, "http", "example.com", 80, kLongPath},
    {"VeryLongQuery", "http://example.com" + kVeryLongQuery, true, "http", "example.com", 80,
     kVeryLongQuery},
    {"NoScheme", "example.com/podcast", false, "", "", 0, ""},
    {"Empty", "", false, "", "", 0, ""},
    {"NoHost", "file:///etc/passwd", false, "file", "", 0, "/etc/passwd"},
};

class CrackUrlTest : public testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlTest, SplitsIntoSchemeHostPortAndTarget) {
    const CrackCase& c = GetParam();
    URL_COMPONENTS parts;
    parts.hostName = "left over";
    parts.port = 1;
    SetLastError(0);
    EXPECT_EQ(InternetCrackUrl(CString::FromUtf8(c.url), parts), c.ok);
    if (!c.ok) {
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    }
    EXPECT_EQ(parts.scheme, CString::FromUtf8(c.scheme));
    EXPECT_EQ(parts.hostName, CString::FromUtf8(c.host));
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.urlPath, CString::FromUtf8(c.path));
}

INSTANTIATE_TEST_SUITE_P(Urls, CrackUrlTest, testing::ValuesIn(kCrackCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
