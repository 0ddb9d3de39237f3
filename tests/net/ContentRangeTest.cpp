/*
 * Checks two parsers: ParseContentRange, which splits a header value into optional first, last and
 * total numbers, and ParseByteCount, which reads a single count. Both take blanks around the text
 * and return an empty optional for what they refuse.
 */
#include <gtest/gtest.h>

#include "net/ContentRange.h"

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t(0);

TEST(ParseContentRange, ReadsTheThreeFormsAndNothingElse) {
    // The last index is inclusive and has to lie below the total, so 0-39 would fit a total of 40
    // but 0-40 is refused. 18446744073709551616 is 2^64: wrapped to 0 it would pass as the valid
    // range 0-1/2, so it has to be refused.
    const struct {
        const char* value;
        bool valid;
        std::uint64_t first, last, total;  // kNone for "*"
    } cases[] = {
        {"bytes 8192-39999/40000", true, 8192, 39999, 40000},
        {"  BYTES 0-0/1 ", true, 0, 0, 1},
        {"bytes 10-19/*", true, 10, 19, kNone},
        {"bytes */40000", true, kNone, kNone, 40000},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615", true,
         18446744073709551614u, 18446744073709551614u, 18446744073709551615u},
        {"bytes 10-9/40", false, 0, 0, 0},
        {"bytes 0-40/40", false, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0},
        {"bytes 1-2", false, 0, 0, 0},
        {"bytes -2/4", false, 0, 0, 0},
        {"bytes 1-2/4x", false, 0, 0, 0},
        {"items 1-2/4", false, 0, 0, 0},
        {"bytes=1-2/4", false, 0, 0, 0},
        {"bytes 18446744073709551616-1/2", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    // Turns an absent number into kNone, so one comparison covers both a number and a "*".
    const auto value = [](const std::optional<std::uint64_t>& n) { return n ? *n : kNone; };
    for (const auto& c : cases) {
        const std::optional<ContentRange> range = ParseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.valid) << c.value;
        if (!range)
            continue;
        EXPECT_EQ(value(range->first), c.first) << c.value;
        EXPECT_EQ(value(range->last), c.last) << c.value;
        EXPECT_EQ(value(range->total), c.total) << c.value;
    }
}

TEST(ParseByteCount, TakesOneDecimalOnly) {
    EXPECT_EQ(ParseByteCount(" 40000 "), 40000u);
    EXPECT_EQ(ParseByteCount("0"), 0u);
    // The last text has twenty digits and exceeds 2^64 - 1.
    for (const char* bad : {"", "-1", "4e4", "1 2", "99999999999999999999"})
        EXPECT_FALSE(ParseByteCount(bad).has_value()) << bad;
}

}  // namespace
