/*
 * Runs two functions over tables of literal inputs. IsPublicAddressText must accept only the text
 * of an outward IP address, so a host name fails it. PrivateFeedProblem must return an empty
 * string for an acceptable feed URL and otherwise a text that names the reason. The loops use
 * EXPECT rather than ASSERT and print the entry, so one run shows every row that is wrong.
 */
#include <gtest/gtest.h>

#include "service/PublicAddress.h"

namespace {

using service::IsPublicAddressText;
using service::PrivateFeedProblem;

TEST(PublicAddress, RefusesEveryInwardRangeInEveryForm) {
    const char* inward[] = {
        "127.0.0.1",
        "127.255.255.254",
        "127.1",
        "0177.0.0.1",
        "0x7f.0.0.1",
        "0.0.0.0",
        "10.0.0.1",
        "10.255.255.255",
        "172.16.0.1",
        "172.31.255.255",
        "192.168.1.1",
        "100.64.0.1",
        "100.127.255.255",
        "169.254.169.254",
        "224.0.0.1",
        "239.255.255.250",
        "255.255.255.255",
        "::1",
        "::",
        "[::1]",
        "::ffff:127.0.0.1",
        "::ffff:10.1.2.3",
        "::ffff:7f00:1",
        "::127.0.0.1",
        "64:ff9b::a00:1",
        "2002:c0a8:101::1",
        "fc00::1",
        "fd12:3456::1",
        "fe80::1",
        "fe80::1%eth0",
        "febf::1",
        "ff02::1",
    };
    for (const char* address : inward)
        EXPECT_FALSE(IsPublicAddressText(address)) << address;
    const char* outward[] = {
        "93.184.216.34",   "8.8.8.8",        "172.15.255.255",  "172.32.0.1",
        "100.63.255.255",  "100.128.0.1",    "169.253.1.1",     "192.167.1.1",
        "2606:4700::1111", "::ffff:8.8.8.8", "2002:808:808::1", "64:ff9b::808:808",
    };
    for (const char* address : outward)
        EXPECT_TRUE(IsPublicAddressText(address)) << address;
    EXPECT_FALSE(IsPublicAddressText("feeds.example.com"));  // no address at all
}

TEST(PrivateFeedProblem, RefusesLocalHostsAndCredentialsAsWritten) {
    struct Case {
        const char* url;
        const char* problem;  // "" for none; else a word the text holds
    };
    // Parameter names must match whole: keyword and passage contain key and pass but are accepted,
    // and a token in the fragment does not count. Names are compared decoded and in lower case, so
    // %74oken is reported as token and API_KEY as api_key. A host without a dot is local, yet
    // 2130706433 must be seen as an address first: it is 127 * 2^24 + 1, or 127.0.0.1.
    const Case cases[] = {
        {"https://feeds.example.com/show.xml", ""},
        {"http://93.184.216.34:8080/rss", ""},
        {"http://[2606:4700::1111]/rss", ""},
        {"https://feeds.example.com/rss?format=xml&keyword=news&passage=1", ""},
        {"https://feeds.example.com/rss#token=1", ""},
        {"http://127.0.0.1:8000/feed.xml", "address"},
        {"http://127.1/feed.xml", "address"},
        {"http://127.0.0.1./feed.xml", "address"},
        {"http://10.0.0.1/feed.xml", "address"},
        {"http://172.20.1.1/feed.xml", "address"},
        {"http://192.168.0.10/feed.xml", "address"},
        {"http://100.64.1.1/feed.xml", "address"},
        {"http://169.254.169.254/latest/", "address"},
        {"http://[::1]:8080/feed.xml", "address"},
        {"http://[::ffff:192.168.0.1]/feed.xml", "address"},
        {"http://[fd00::1]/feed.xml", "address"},
        {"http://[fe80::1]/feed.xml", "address"},
        {"http://localhost/feed.xml", "local network"},
        {"http://LOCALHOST:8080/feed.xml", "local network"},
        {"http://localhost./feed.xml", "local network"},
        {"http://feeds.localhost/feed.xml", "local network"},
        {"http://nas.local/feed.xml", "local network"},
        {"http://router.lan/feed.xml", "local network"},
        {"http://box.home.arpa/feed.xml", "local network"},
        {"http://svc.corp.internal/feed.xml", "local network"},
        {"http://intranet/feed.xml", "local network"},
        {"http://2130706433/feed.xml", "address"},
        {"https://feeds.example.com/rss?token=abc", "credential (token)"},
        {"https://feeds.example.com/rss?a=1&API_KEY=abc", "credential (api_key)"},
        {"https://feeds.example.com/rss?Auth=x", "credential (auth)"},
        {"https://feeds.example.com/rss?key", "credential (key)"},
        {"https://feeds.example.com/rss?apikey=1", "credential (apikey)"},
        {"https://feeds.example.com/rss?secret=1", "credential (secret)"},
        {"https://feeds.example.com/rss?password=1", "credential (password)"},
        {"https://feeds.example.com/rss?pass=1", "credential (pass)"},
        {"https://feeds.example.com/rss?sig=1", "credential (sig)"},
        {"https://feeds.example.com/rss?Signature=1", "credential (signature)"},
        {"https://feeds.example.com/rss?session=1", "credential (session)"},
        {"https://feeds.example.com/rss?access_token=1", "credential (access_token)"},
        {"https://feeds.example.com/rss?%74oken=1", "credential (token)"},
    };
    for (const Case& c : cases) {
        std::string problem = PrivateFeedProblem(c.url);
        // The empty expectation needs a branch of its own: find("") succeeds at position 0 of any
        // string, so the check below would let an unwanted refusal pass.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.url;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.url << ": " << problem;
    }
}

}  // namespace
