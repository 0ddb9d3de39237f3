/*
 * Checks how ParseQuery turns a raw query into ordered name and value pairs or an error text, and
 * how SplitTarget divides a request target. The second argument of ParseQuery is the longest value
 * allowed, in bytes, and an empty error means success.
 */
#include <gtest/gtest.h>

#include "service/Query.h"

namespace {

using service::ParseQuery;

TEST(ParseQuery, DecodesEveryEscapeAndKeepsPlus) {
    // Both %2b and a bare + end up as a plus, never as a space, and %E9 stays a single byte that
    // need not be valid UTF-8.
    auto result = ParseQuery("pod=http://f.test/a%20b%26c&titrenom=Q%2bA+b%E9", 2000);
    ASSERT_EQ(result.error, "");
    ASSERT_NE(result.query.Find("pod"), nullptr);
    EXPECT_EQ(*result.query.Find("pod"), "http://f.test/a b&c");
    EXPECT_EQ(*result.query.Find("titrenom"), "Q+A+b\xE9");
    EXPECT_EQ(result.query.Find("other"), nullptr);
}

TEST(ParseQuery, SplitsFieldsTheWayTheClientWritesThem) {
    struct Case {
        const char* raw;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // Empty pieces between ampersands vanish, a name without = gets an empty value, and only the
    // first = separates. The cut comes before decoding, so x=%3D= yields "==".
    const Case cases[] = {
        {"", {}},
        {"Nread=10", {{"Nread", "10"}}},
        {"a=1&&b=", {{"a", "1"}, {"b", ""}}},
        {"flag&x=%3D=", {{"flag", ""}, {"x", "=="}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"%00=%00", {{std::string(1, '\0'), std::string(1, '\0')}}},
    };
    for (const Case& c : cases) {
        auto result = ParseQuery(c.raw, 2000);
        EXPECT_EQ(result.error, "") << c.raw;
        EXPECT_EQ(result.query.fields, c.fields) << c.raw;
    }
    // Duplicates stay in fields in their order; Find returns the first.
    EXPECT_EQ(*ParseQuery("a=1&a=2", 10).query.Find("a"), "1");
}

TEST(ParseQuery, RefusesBrokenEscapesAndLongValues) {
    const char* broken[] = {"pod=%", "pod=%4", "pod=%4g", "pod=%zz41", "p%d=1", "a=1&b=%%41"};
    for (const char* raw : broken)
        EXPECT_EQ(ParseQuery(raw, 2000).error, "broken percent-encoding in the query") << raw;

    // Exactly 2000 bytes pass and 2001 do not.
    std::string fits = "t=" + std::string(2000, 'x');
    EXPECT_EQ(ParseQuery(fits, 2000).error, "");
    EXPECT_EQ(ParseQuery(fits + "x", 2000).error, "a query value is longer than 2000 bytes");
    // The limit holds for the decoded value: 1,000 escapes are 1,000 bytes.
    std::string escaped = "t=";
    for (int i = 0; i < 1000; ++i)
        escaped += "%E9";
    EXPECT_EQ(ParseQuery(escaped, 2000).error, "");
}

TEST(SplitTarget, CutsAtTheFirstQuestionMark) {
    auto target = service::SplitTarget("/podcast/biblio.php?Nread=10?x");
    EXPECT_EQ(target.path, "/podcast/biblio.php");
    EXPECT_EQ(target.query, "Nread=10?x");
    target = service::SplitTarget("/healthz");
    EXPECT_EQ(target.path, "/healthz");
    EXPECT_EQ(target.query, "");
}

}  // namespace
