/*
 * Checks two readers of feed text against literal bodies. ReadFeed gets a document and must tell
 * whether it carries an audio or video enclosure, with its title and new feed URL besides;
 * ScanTitle must find the title through line reads of bounded length. The tables give each row a
 * label, which a failed expectation prints.
 */
#include <gtest/gtest.h>

#include "service/FeedCheck.h"

namespace {

using service::ReadFeed;
using service::ScanTitle;

TEST(ReadFeed, TellsPodcastFeedsFromEverythingElse) {
    struct Case {
        const char* what;
        std::string body;
        bool podcast;
    };
    // The enclosure decides, by its type or, where it has none, by the ending of its URL:
    // 1.MP4?x=1 counts in spite of capitals and query. The root matters too: the HTML row has an
    // audio enclosure and must still fail.
    const Case cases[] = {
        {"RSS with an audio enclosure",
         "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>A</title><item>"
         "<enclosure url=\"http://m.test/1.bin\" type=\"audio/mpeg\" length=\"1\"/>"
         "</item></channel></rss>",
         true},
        {"RSS with a video ending and no type",
         "<rss><channel><item><enclosure url='http://m.test/1.MP4?x=1'/></item></channel></rss>",
         true},
        {"Atom with an enclosure link",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>"
         "<link rel=\"enclosure\" type=\"video/mp4\" href=\"http://m.test/v\"/></entry></feed>",
         true},
        {"RDF with the enclosure module",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:enc=\"http://purl.oclc.org/net/rss_2.0/enc#\"><item>"
         "<enc:enclosure rdf:resource=\"http://m.test/a.ogg\" enc:type=\"audio/ogg\"/>"
         "</item></rdf:RDF>",
         true},
        {"a cut document keeps what came before the cut",
         "<rss><channel><item><enclosure url=\"http://m.test/1.mp3\"/></item><item><title>Tw",
         true},
        {"RSS without enclosures",
         "<rss><channel><title>Blog</title><item><title>Post</title></item></channel></rss>",
         false},
        {"RSS with an image enclosure only",
         "<rss><channel><item><enclosure url=\"http://m.test/c.jpg\" type=\"image/jpeg\"/>"
         "</item></channel></rss>",
         false},
        {"Atom with an alternate link to audio",
         "<feed><entry><link rel=\"alternate\" href=\"http://m.test/a.mp3\"/></entry></feed>",
         false},
        {"HTML naming an enclosure",
         "<html><body><enclosure url=\"http://m.test/a.mp3\" type=\"audio/mpeg\"/></body></html>",
         false},
        {"not XML", "{\"title\": \"a.mp3\"}", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        auto reading = ReadFeed(c.body);
        EXPECT_EQ(reading.podcast, c.podcast) << c.what << ": " << reading.problem;
        // Verdict and problem go together: a podcast has no problem text, and each refusal must
        // give one.
        EXPECT_EQ(reading.problem.empty(), c.podcast) << c.what;
    }
}

TEST(ReadFeed, FindsTheNewFeedUrlAndAListableTitle) {
    // The tab inside the title must come out as a space, and the blanks and line breaks round the
    // new URL must go.
    auto reading = ReadFeed(
        "<rss xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>\n"
        "<title>Tabs\there</title>\n"
        "<itunes:new-feed-url>\n  https://new.example.com/feed  \n</itunes:new-feed-url>\n"
        "<item><enclosure url=\"http://m.test/1.mp3\"/></item></channel></rss>");
    EXPECT_TRUE(reading.podcast);
    EXPECT_EQ(reading.title, "Tabs here");
    EXPECT_EQ(reading.newFeedUrl, "https://new.example.com/feed");

    // A title that does not close within the line read is no title.
    reading =
        ReadFeed("<rss><channel>\n<title>" + std::string(600, 'x') + "</title>\n</channel></rss>");
    // With its tags this title takes 7 + 600 + 8 = 615 bytes, more than the 499 of one line read.
    EXPECT_EQ(reading.title, "");
    reading =
        ReadFeed("<rss><channel>\n<title>" + std::string(480, 'y') + "</title>\n</channel></rss>");
    // 7 + 480 + 8 = 495 bytes and the newline fit in one read. There is no enclosure here, so the
    // title does not depend on the podcast verdict.
    EXPECT_EQ(reading.title, std::string(480, 'y'));
}

// The title rule of the client's scan, line read by line read.
TEST(ScanTitle, ReadsTheTitleAsTheClientsScanDoes) {
    struct Case {
        const char* what;
        // A std::string, since one row holds a NUL; that row passes its length, 19, because a
        // plain literal would end at the NUL.
        std::string body;
        std::string title;  // UTF-8
    };
    // The ISO-8859-1 row expects byte 0x80 as the euro sign, its Windows-1252 meaning; in
    // ISO-8859-1 proper it is a control character.
    const Case cases[] = {
        {"the first title wins, the channel's",
         "<rss><channel>\n<title>Show</title>\n<item><title>Episode</title></item>\n", "Show"},
        {"entities decoded", "<title>Caf&#233; &amp; Co &#x263A; &bogus;</title>\n",
         "Caf\u00E9 & Co \u263A &bogus;"},
        {"CDATA kept as it stands", "<title><![CDATA[A &amp; <b>B</b>]]></title>\n",
         "A &amp; <b>B</b>"},
        {"CDATA that does not close in the line gives no title",
         "<title><![CDATA[A\nB]]></title>\n<title>Later</title>\n", ""},
        {"a title that does not end in the line is empty, and still the first",
         "<title>Split\nover lines</title>\n<title>Second</title>\n", ""},
        {"the tag is case-sensitive", "<TITLE>Upper</TITLE>\n<title>lower</title>\n", "lower"},
        {"a title with attributes is not the tag", "<title type=\"text\">X</title>\n", ""},
        {"Windows-1252 by the declaration",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<title>Caf\xE9 \x80</title>\n",
         "Caf\u00E9 \u20AC"},
        {"UTF-8 by default", "<title>Caf\xC3\xA9</title>\n", "Caf\u00E9"},
        {"a stray byte in UTF-8 read as Windows-1252", "<title>Caf\xE9!</title>\n", "Caf\u00E9!"},
        {"a NUL ends the line read", std::string("<title>A\0B</title>\n", 19), ""},
        {"no title", "<rss><channel><item/></channel></rss>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanTitle(c.body), c.title) << c.what;

    // A line read takes at most 499 bytes: a tag cut by the end of one read
    // is in neither.
    std::string body = std::string(495, ' ') + "<title>Cut</title>\n<title>Next</title>\n";
    // The first read takes the 495 blanks and "<tit", the second starts at "le>", so the scan goes
    // on to the next title.
    EXPECT_EQ(ScanTitle(body), "Next");
    body = std::string(499, ' ') + "<title>Whole</title>\n";
    // Here the blanks fill the first read exactly and the tag opens the second.
    EXPECT_EQ(ScanTitle(body), "Whole");
}

}  // namespace
