#include <gtest/gtest.h>

#include "service/Listable.h"

namespace {

using service::ListableTitle;
using service::ListedTitle;
using service::UrlProblem;

TEST(UrlProblem, AcceptsPlainHttpAndHttpsFeeds) {
    const std::string good[] = {
        "http://feeds.test/rss",
        "HTTPS://Feeds.Test:8443/a b?x=1&y=@#frag",
        "http://f.test",
        "http://f.test/caf\u00E9/\u20AC",
        "http://f.test/" + std::string(498 - 14, 'a'),
    };
    for (const std::string& url : good)
        EXPECT_EQ(UrlProblem(url), "") << url;
}

TEST(UrlProblem, RefusesWhatCannotBeListedAsItStands) {
    struct Case {
        std::string url;
        const char* problem;
    };
    const Case cases[] = {
        {"", "pod must be an http or https URL"},
        {"ftp://f.test/rss", "pod must be an http or https URL"},
        {"feeds.test/rss", "pod must be an http or https URL"},
        {"javascript:alert(1)", "pod must be an http or https URL"},
        {"http://user:secret@f.test/rss", "pod must not hold a user name or password"},
        {"https://user@f.test/", "pod must not hold a user name or password"},
        {"http:///rss", "pod must name a host"},
        {"http://:80/rss", "pod must name a host"},
        {"http://f.test/a\nb", "pod must not hold control characters"},
        {"http://f.test/a\rb", "pod must not hold control characters"},
        {std::string("http://f.test/a\0b", 17), "pod must not hold control characters"},
        {"http://f.test/\x7F", "pod must not hold control characters"},
        {"http://f.test/\u0085", "pod must not hold control characters"},
        {"http://f.test/\u4E2D", "pod holds characters Windows-1252 cannot carry"},
        {"http://f.test/" + std::string(498 - 13, 'a'), "pod is longer than 498 bytes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlProblem(c.url), c.problem) << c.url;
}

TEST(UrlProblem, CountsTheListedBytesNotTheUtf8Ones) {
    // 484 two-byte characters: 968 bytes of UTF-8, 498 in the listing.
    std::string url = "http://f.test/";
    for (int i = 0; i < 484; ++i)
        url += "\u00E9";
    EXPECT_EQ(UrlProblem(url), "");
    EXPECT_EQ(UrlProblem(url + "\u00E9"), "pod is longer than 498 bytes");
}

TEST(ListableTitle, ControlsBecomeSpacesAndLongTitlesAreCut) {
    struct Case {
        std::string title;
        std::string listable;
    };
    const Case cases[] = {
        {"Plain", "Plain"},
        {"", ""},
        {"Line\nbreak\r\n", "Line break  "},
        {std::string("a\0b\tc", 5), "a b c"},
        {"x\u0085y\x7Fz", "x y z"},
        {"Caf\u00E9 \u4E2D", "Caf\u00E9 \u4E2D"},
        {std::string(600, 'a'), std::string(498, 'a')},
        // Listed, each character is one byte, whatever its UTF-8 length.
        {std::string(497, 'a') + "\u00E9", std::string(497, 'a') + "\u00E9"},
        {std::string(497, 'a') + "\u20ACz", std::string(497, 'a') + "\u20AC"},
        {std::string(498, 'a') + "\U0001F600", std::string(498, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListableTitle(c.title), c.listable) << c.title.substr(0, 40);
}

TEST(ListedTitle, NoTitleReadsAsTheEndOfTheListing) {
    struct Case {
        std::string title;  // UTF-8, as stored
        std::string line;   // Windows-1252, as listed
    };
    const Case cases[] = {
        {"END", "END."},
        {" END", " END."},
        {"END\t", "END\t."},
        {" \t END \t ", " \t END \t ."},
        {"END.", "END."},
        {"end", "end"},
        {"ENDS", "ENDS"},
        {"THE END", "THE END"},
        {"E\u00C9ND", "E\xC9ND"},
        {"", ""},
        {std::string(495, ' ') + "END", std::string(494, ' ') + "END."},
    };
    for (const Case& c : cases) {
        std::string line = ListedTitle(c.title);
        EXPECT_EQ(line, c.line) << "[" << c.title << "]";
        EXPECT_LE(line.size(), service::kMaxLineBytes);
    }
}

}  // namespace
