/*
 * Runs single lines of feed text through FindTitle and FindEnclosure, which return whether the tag
 * is on the line and put its text or url into the CString they are given. The tables pin down
 * entities, CDATA, quoting, attribute order and lines that break off. Tag and attribute names
 * match in lower case and as whole names, so "<TITLE>", "<enclosures" and "xurl" are not found.
 */
#include <gtest/gtest.h>

#include "episodes/FeedTags.h"

namespace {

TEST(FindTitle, Cases) {
    struct Case {
        const char* line;
        bool found;
        std::string title;  // UTF-8
    };
    // An opening tag whose end is not on the line still counts as found, with an empty title; that
    // sets it apart from a line with no title tag. Unknown or unfinished entities stay as written.
    const Case cases[] = {
        {"<title>Planet Money</title>\n", true, "Planet Money"},
        {"  <item><title>Ep 1</title><link>x</link>", true, "Ep 1"},
        {"<title>first</title><title>second</title>", true, "first"},
        {"<title>No end on this line\n", true, ""},
        {"<title><![CDATA[Fish & Chips <live>]]></title>", true, "Fish & Chips <live>"},
        {"<title><![CDATA[opens here\n", true, ""},
        {"<title>Tom &amp; Jerry &lt;3 &quot;x&quot; &apos;y&apos;</title>", true,
         "Tom & Jerry <3 \"x\" 'y'"},
        {"<title>caf&#233; &#x20AC; &#128512;</title>", true,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"<title>&bogus; &#; &amp</title>", true, "&bogus; &#; &amp"},
        {"<TITLE>Upper</TITLE>", false, ""},
        {"<title >spaced</title>", false, ""},
        {"<itunes:title>Other</itunes:title>", false, ""},
    };
    for (const Case& c : cases) {
        // The seed text proves that an expected "" was written by the call and not just left over.
        CString title("unchanged");
        EXPECT_EQ(FindTitle(c.line, title), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(title.ToUtf8(), c.title) << c.line;
        }
    }
}

TEST(FindEnclosure, Cases) {
    struct Case {
        const char* line;
        bool found;
        std::string url;
    };
    // A url cut before its closing quote is found but empty, so half an address is not handed on.
    // An url after the tag's ">" does not belong to it.
    const Case cases[] = {
        {"<enclosure url=\"http://a/1.mp3\" length=\"5\" type=\"audio/mpeg\"/>", true,
         "http://a/1.mp3"},
        {"<enclosure length=\"5\" type=\"audio/mpeg\" url=\"http://a/2.mp3\"/>", true,
         "http://a/2.mp3"},
        {"<enclosure url='http://a/3.m4a' type='audio/mp4'/>", true, "http://a/3.m4a"},
        {"<enclosure\turl = \"http://a/4.mp3\" />", true, "http://a/4.mp3"},
        {"<enclosure url=\"http://a/5.mp3?x=1&amp;y=2\"/>", true, "http://a/5.mp3?x=1&y=2"},
        {"<enclosure url=\"http://a/cut", true, ""},
        {"<enclosure url=", true, ""},
        {"<enclosure type=\"audio/mpeg\" length=\"1\"/>", false, ""},
        {"<enclosure xurl=\"http://a/6.mp3\"/>", false, ""},
        {"<enclosure length=\"1\"> url=\"http://a/7.mp3\"", false, ""},
        {"<enclosures url=\"http://a/8.mp3\"/>", false, ""},
        {"<ENCLOSURE URL=\"http://a/9.mp3\"/>", false, ""},
        {"<enclosure url=\"http://a/first.mp3\"/><enclosure url=\"http://a/second.mp3\"/>", true,
         "http://a/first.mp3"},
        {"<enclosure type=\"a\" url=\"http://a/q.mp3\" title='it\"s'/>", true, "http://a/q.mp3"},
    };
    for (const Case& c : cases) {
        CString url("unchanged");
        EXPECT_EQ(FindEnclosure(c.line, url), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(url.ToUtf8(), c.url) << c.line;
        }
    }
}

}  // namespace
