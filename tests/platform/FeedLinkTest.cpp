/*
 * Checks how subscribe links become web URLs, first by calling FeedUrlOfLink and IsFeedUrlArgument
 * directly, then through ParseCommandLine, which accepts one such link among its options and
 * stores the converted URL in feedUrl.
 */
#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "platform/FeedLink.h"

namespace {

TEST(FeedUrlOfLink, ReadsSubscribeLinksAsTheWebUrlTheyStandFor) {
    const struct {
        const char* text;
        const char* url;
        bool argument;  // taken as a feed on the command line
    } cases[] = {
        {"feed://host/x", "http://host/x", true},
        {"FEED://Host/X?a=1", "http://Host/X?a=1", true},
        {"feed:https://host/x", "https://host/x", true},
        {"Feed:HTTP://host/x", "HTTP://host/x", true},
        {"feed://https://host/x", "https://host/x", true},
        {"itpc://host/x.rss", "http://host/x.rss", true},
        {"ITPC://host/x.rss", "http://host/x.rss", true},
        {"pcast://host/x", "http://host/x", true},
        {"podcast://host/x", "http://host/x", true},
        {"podcast:https://host/x", "https://host/x", true},
        {"http://host/x", "http://host/x", true},
        {"HTTPS://host/x", "HTTPS://host/x", true},
        // Nothing a feed could be fetched from: left as it is.
        {"feed:", "feed:", false},
        {"feed://", "feed://", false},
        {"feed:host/x", "feed:host/x", false},
        {"feeds://host/x", "feeds://host/x", false},
        {"ftp://host/x", "ftp://host/x", false},
        {"http://", "http://", false},
        {"host/x", "host/x", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeedUrlOfLink(c.text).ToUtf8(), c.url) << c.text;
        EXPECT_EQ(IsFeedUrlArgument(c.text), c.argument) << c.text;
    }
}

TEST(ParseCommandLine, FeedUrl) {
    // An error does not clear feedUrl. With two URLs the first is kept and the second reported,
    // and a clash with an OPML option is found in either order, so error has to be looked at
    // first.
    const struct {
        std::vector<std::string> args;
        std::string feedUrl;
        std::string error;
    } cases[] = {
        {{"feed://host/x"}, "http://host/x", ""},
        {{"--root", "d", "itpc://host/x"}, "http://host/x", ""},
        {{"https://host/x", "--root=d"}, "https://host/x", ""},
        {{"http://a/", "http://b/"}, "http://a/", "unexpected argument http://b/"},
        {{"ftp://host/x"}, "", "unexpected argument ftp://host/x"},
        {{"feed.xml"}, "", "unexpected argument feed.xml"},
        {{"feed://host/x", "--import-opml", "a.opml"},
         "http://host/x",
         "a feed URL cannot be combined with --import-opml or --export-opml"},
        {{"--export-opml", "b.opml", "podcast://host/x"},
         "http://host/x",
         "a feed URL cannot be combined with --import-opml or --export-opml"},
    };
    for (const auto& c : cases) {
        CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.feedUrl, c.feedUrl) << c.args[0];
        EXPECT_EQ(line.error, c.error) << c.args[0];
    }
}

}  // namespace
