/*
 * Checks writing and reading of OPML feed lists against real files in a temporary folder. One test
 * sends a list through WriteOpmlFile and back through ReadOpmlFile; the others hand the reader
 * text with the habits and faults of other programs' exports. The reader has three outcomes here:
 * a well-formed list, a list read leniently with the parser's complaint kept in `error`, and a
 * failure that leaves the caller's list as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Opml.h"
#include "tests/support/TempFolder.h"

namespace {

// Reduces feeds to their URLs in list order, as UTF-8, so that one comparison covers count, order
// and content, and a mismatch prints readable text.
std::vector<std::string> Urls(const std::vector<COpmlFeed>& feeds) {
    std::vector<std::string> urls;
    for (const COpmlFeed& feed : feeds)
        urls.push_back(feed.url.ToUtf8());
    return urls;
}

TEST(Opml, WrittenListReadsBackInOrder) {
    TempFolder folder;
    const std::string path = folder.File("feeds.opml").string();
    // Characters XML must escape, non-ASCII text and an empty label.
    const std::vector<COpmlFeed> feeds = {
        {"http://a.test/feed?x=1&y=\"2\"", "A & <B>"},
        {CString::FromUtf8("http://b.test/caf\xC3\xA9"),
         CString::FromUtf8("Caf\xC3\xA9 \xE2\x80\x99")},
        {"http://c.test/", ""},
    };
    std::string error;
    ASSERT_TRUE(WriteOpmlFile(path, feeds, error)) << error;
    std::string text = folder.Read("feeds.opml");
    // Searching backwards from position 0 can match only at position 0, so this tests for a
    // prefix: nothing, not even a blank, may stand before the XML declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("<opml version=\"2.0\">"), std::string::npos);
    // The third feed has an empty label, so the writer puts its URL in the text attribute.
    EXPECT_NE(text.find("text=\"http://c.test/\""), std::string::npos)
        << "every outline has a text";

    std::vector<COpmlFeed> read;
    ASSERT_TRUE(ReadOpmlFile(path, read, error)) << error;
    ASSERT_EQ(read.size(), feeds.size());
    for (size_t i = 0; i < feeds.size(); ++i) {
        EXPECT_EQ(read[i].url, feeds[i].url);
        // An empty label does not survive the trip: the URL written in its place comes back as the
        // label.
        EXPECT_EQ(read[i].text, feeds[i].text.IsEmpty() ? feeds[i].url : feeds[i].text);
    }

    // The same path is written again, and `read` still holds the three feeds from above. An empty
    // result therefore shows both that the file was replaced and that a successful read drops what
    // the list held before.
    ASSERT_TRUE(WriteOpmlFile(path, {}, error)) << error;
    ASSERT_TRUE(ReadOpmlFile(path, read, error)) << error;
    EXPECT_TRUE(read.empty());
}

TEST(Opml, ReadsWhatPeersWrite) {
    TempFolder folder;
    // Folders of feeds, the attribute's name in another case, labels from
    // title alone, links and folders that name no feed, white space round a
    // URL, entities and another declared encoding.
    folder.Write(
        "peer.opml",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<!-- exported -->\n"
        "<opml version=\"1.0\"><head><title>Subscriptions</title></head><body>\n"
        "<outline text=\"News\">\n"
        "  <outline type=\"rss\" text=\"Caf\xE9\" xmlUrl=\"http://a.test/rss?a=1&amp;b=2\"/>\n"
        "  <outline title=\"Only title\" xmlurl=\"  http://b.test/feed \n\"/>\n"
        "</outline>\n"
        "<outline type=\"link\" text=\"Site\" url=\"http://c.test/\"/>\n"
        "<outline type=\"rss\" text=\"Blank\" xmlUrl=\"  \"/>\n"
        "<outline type=\"rss\" text=\"Last\" xmlUrl=\"http://d.test/\"></outline>\n"
        "</body></opml>\n");
    std::vector<COpmlFeed> feeds;
    std::string error;
    ASSERT_TRUE(ReadOpmlFile(folder.File("peer.opml").string(), feeds, error)) << error;
    // Three of the outlines name a feed. "News" has no feed URL but its children are still found,
    // "Site" has only a plain url attribute, and the URL of "Blank" is nothing once its white
    // space is trimmed.
    EXPECT_EQ(Urls(feeds), (std::vector<std::string>{"http://a.test/rss?a=1&b=2",
                                                     "http://b.test/feed", "http://d.test/"}));
    // An assertion rather than an expectation, as the lines below index the list.
    ASSERT_EQ(feeds.size(), 3u);
    // The single byte E9 in the file is read by the declared ISO-8859-1 and comes out as the UTF-8
    // pair C3 A9.
    EXPECT_EQ(feeds[0].text.ToUtf8(), "Caf\xC3\xA9");
    EXPECT_EQ(feeds[1].text.ToUtf8(), "Only title");
}

// The shapes real exports break in: a raw '&' in a URL or a label, quotes
// inside a quoted label, a tag left open; and outlines that name another
// list or a page rather than a feed.
TEST(Opml, ListThatIsNotWellFormedIsReadLeniently) {
    TempFolder folder;
    folder.Write(
        "awesome.opml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<opml version=\"1.0\">\n<head><title>Tech & News</title></head>\n<body>\n"
        "<outline text=\"Tech\" title=\"Tech\">\n"
        "  <outline type=\"rss\" text=\"Ars & Co\" xmlUrl=\"http://a.test/feed?x=1&y=2\"/>\n"
        "  <outline type=\"rss\" text=\"The \"Best\" Show\" title=\"The \"Best\" Show\" "
        "xmlUrl=\"http://b.test/rss\" htmlUrl=\"http://b.test/\"/>\n"
        "  <outline type=\"rss\" title='Single &amp; quoted' xmlUrl='http://c.test/' />\n"
        "</outline>\n"
        "<outline type=\"source\" text=\"More lists\" xmlUrl=\"http://lists.test/all.opml\"/>\n"
        "<outline type=\"LINK\" text=\"A page\" xmlUrl=\"http://page.test/\"/>\n"
        "<outline type=\"include\" text=\"Included\" url=\"http://inc.test/x.opml\"/>\n"
        "<OUTLINE TYPE=\"rss\" TEXT=\"Caf\xC3\xA9 &#233;\" XMLURL=\"http://d.test/\">\n"
        "<outline text=\"Folder left open\">\n"
        "</body></opml>\n");
    const std::string path = folder.File("awesome.opml").string();
    std::vector<COpmlFeed> feeds;
    std::string error;
    bool wellFormed = true;
    // Lenient reading still counts as success. That the file was not well-formed is told through
    // the last argument, and `error` is filled although the call returns true.
    ASSERT_TRUE(ReadOpmlFile(path, feeds, error, &wellFormed)) << error;
    EXPECT_FALSE(wellFormed);
    // The position is that of the first fault: the raw '&' in "Tech & News" stands on the third
    // line, after the declaration and the <opml> tag. The outlines further down have faults too
    // but are not the ones reported.
    EXPECT_EQ(error.rfind(path + ": line 3, column ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // The types "source", "LINK" and "include" are left out, whatever their case, while the
    // upper-case OUTLINE that is never closed still gives its feed.
    EXPECT_EQ(Urls(feeds),
              (std::vector<std::string>{"http://a.test/feed?x=1&y=2", "http://b.test/rss",
                                        "http://c.test/", "http://d.test/"}));
    ASSERT_EQ(feeds.size(), 4u);
    // A raw '&' stays as it is, but real references are decoded in lenient reading too: &amp;
    // gives '&' in the third label and &#233; gives an e with an acute accent in the fourth.
    EXPECT_EQ(feeds[0].text.ToUtf8(), "Ars & Co");
    EXPECT_EQ(feeds[1].text.ToUtf8(), "The \"Best\" Show");
    EXPECT_EQ(feeds[2].text.ToUtf8(), "Single & quoted");
    EXPECT_EQ(feeds[3].text.ToUtf8(), "Caf\xC3\xA9 \xC3\xA9");

    // Well-formed, the same types are no feeds either.
    folder.Write("tidy.opml",
                 "<opml version=\"2.0\"><body>"
                 "<outline type=\"source\" text=\"s\" xmlUrl=\"http://s.test/\"/>"
                 "<outline type=\"link\" text=\"l\" xmlUrl=\"http://l.test/\"/>"
                 "<outline type=\" Include \" text=\"i\" xmlUrl=\"http://i.test/\"/>"
                 "<outline type=\"rss\" text=\"r\" xmlUrl=\"http://r.test/\"/>"
                 "<outline text=\"untyped\" xmlUrl=\"http://u.test/\"/></body></opml>");
    // Set to the opposite of what is expected, so the check below passes only if the reader writes
    // the flag.
    wellFormed = false;
    ASSERT_TRUE(ReadOpmlFile(folder.File("tidy.opml").string(), feeds, error, &wellFormed))
        << error;
    EXPECT_TRUE(wellFormed);
    // White space and capitals in " Include " do not hide the type, and an outline without a type
    // counts as a feed. The four feeds of the first file are gone from the list.
    EXPECT_EQ(Urls(feeds), (std::vector<std::string>{"http://r.test/", "http://u.test/"}));
}

TEST(Opml, BrokenFilesSayWhyInOneLineAndYieldNothing) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string content;
        std::string error;  // what the message holds after the path
    };
    const Case cases[] = {
        // Not well-formed, and no feed in it to read leniently.
        {"tags that do not match", "<opml><body>\n<outline text=\"Folder\">\n</body></opml>",
         ": line 3, column 8: "},
        {"cut short", "<opml><body><outline text=\"Folder\">", ": line 1, column 36: "},
        {"a raw & but only other lists",
         "<opml><body><outline type=\"source\" text=\"A & B\" xmlUrl=\"http://a.test/\"/>"
         "</body></opml>",
         ": line 1, column "},
        {"broken, and not OPML", "<rss><outline xmlUrl=\"http://a.test/?a&b\"/></rss>",
         ": line 1, column "},
        {"not XML at all", "http://a.test/feed\n", ": line 1, column 2: Start tag expected"},
        {"empty file", "", ": line 1, column 1: "},
        {"another format", "<rss><channel><title>x</title></channel></rss>",
         "the root element is <rss>, not <opml>"},
        {"no body", "<opml version=\"2.0\"><head/></opml>", "an OPML file without a <body>"},
        {"text after the document", "<opml><body/></opml><opml/>", ": line 1, column "},
        // The parser quotes the name, line breaks and all.
        {"an encoding named over lines",
         "<?xml version=\"1.0\" encoding=\"I/\n\n\nO-8859-1\"?><opml><body/></opml>",
         ": line 4, column "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("broken.opml", c.content);
        const std::string path = folder.File("broken.opml").string();
        // The list starts with an entry of its own, so a failed read that cleared it or added to
        // it would show in the last check of the loop.
        std::vector<COpmlFeed> feeds = {{"http://kept.test/", "kept"}};
        std::string error;
        EXPECT_FALSE(ReadOpmlFile(path, feeds, error));
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Matters most for the encoding named over several lines, whose line breaks must not get
        // into the message.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(Urls(feeds), std::vector<std::string>{"http://kept.test/"});
    }

    std::vector<COpmlFeed> feeds;
    std::string error;
    // A file that cannot be opened is reported with the system's own reason, not as a fault in its
    // content.
    EXPECT_FALSE(ReadOpmlFile(folder.File("missing.opml").string(), feeds, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(Opml, UnwritableFileIsReportedAndLeftAlone) {
    TempFolder folder;
    std::string error;
    // The parent folders do not exist, so the file cannot be created; the message must still name
    // it.
    EXPECT_FALSE(WriteOpmlFile(folder.File("no/such/folder/x.opml").string(), {}, error));
    EXPECT_NE(error.find("x.opml"), std::string::npos) << error;
}

}  // namespace
