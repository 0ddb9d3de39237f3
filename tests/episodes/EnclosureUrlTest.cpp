/*
 * Checks the two steps that turn a feed's enclosure attribute into an address to fetch.
 * ResolveReference takes a base and a reference and applies the standard's resolution to them.
 * EnclosureUrl works on the raw attribute: it trims white space, leaves an absolute URL alone and
 * resolves a relative one against the feed's URL. Both tests run a table of inputs and print the
 * failing input, which identifies the row.
 */
#include <gtest/gtest.h>

#include "episodes/EnclosureUrl.h"

namespace {

// RFC 3986, section 5.4: every normal and abnormal example against its base.
TEST(ResolveReference, ResolvesTheStandardsExamples) {
    const CString base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* target;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveReference(base, c.reference).ToUtf8(), c.target) << c.reference;
}

TEST(EnclosureUrl, TrimsAndResolvesOnlyWhatIsRelative) {
    const CString feed = "https://host.test/shows/feed.rss?x=1";
    // An attribute of nothing but white space gives an empty URL, although ResolveReference turns
    // an empty reference into the base itself. "//cdn.test/a.mp3" borrows just the scheme, https,
    // from the feed.
    const struct {
        const char* attribute;
        const char* url;
    } cases[] = {
        {"  https://cdn.test/a%20b.mp3\t", "https://cdn.test/a%20b.mp3"},
        // Absolute URLs go out as written, dot segments and all.
        {"http://cdn.test/x/../a.mp3", "http://cdn.test/x/../a.mp3"},
        {"ep%C3%A9.mp3", "https://host.test/shows/ep%C3%A9.mp3"},
        {" //cdn.test/a.mp3 ", "https://cdn.test/a.mp3"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnclosureUrl(c.attribute, feed).ToUtf8(), c.url) << c.attribute;
    // Without a feed URL to go by, a relative one stays as it is.
    EXPECT_EQ(EnclosureUrl(" a.mp3 ", "").ToUtf8(), "a.mp3");
}

}  // namespace
