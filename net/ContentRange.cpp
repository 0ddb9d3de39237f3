/*
 * Parses byte counts and ranges from HTTP header values without allocating or throwing. Each step
 * takes its part off the front of a shrinking view, so whatever is left over shows up as a
 * mismatch, and a bad form gives an empty result.
 */
#include "net/ContentRange.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Takes the decimal at the front of `text`; fails on none or on overflow.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
    size_t i = 0;
    std::uint64_t value = 0;
    while (i < text.size() && IsDigit(text[i])) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so the value cannot wrap: 1844674407370955161 may take a 5,
        // which makes UINT64_MAX, but not a 6.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++i;
    }
    if (i == 0)
        return std::nullopt;
    // The view moves only on success; a failed call leaves it as it was.
    text.remove_prefix(i);
    return value;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::uint64_t> ParseByteCount(std::string_view value) {
    value = Trimmed(value);
    std::optional<std::uint64_t> number = TakeNumber(value);
    // Leftover text such as the "a" in "12a" refuses the whole value.
    if (!number || !value.empty())
        return std::nullopt;
    return number;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = Trimmed(value);
    // The unit is case-insensitive.
    constexpr std::string_view kUnit = "bytes";
    // At least one character must follow the unit, which makes the front() after it valid.
    if (value.size() <= kUnit.size())
        return std::nullopt;
    for (size_t i = 0; i < kUnit.size(); ++i) {
        // Setting bit 0x20 turns 'B' (0x42) into 'b' (0x62) and leaves lower case alone.
        if ((value[i] | 0x20) != kUnit[i])
            return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    if (value.front() != ' ')
        return std::nullopt;
    value = Trimmed(value);

    ContentRange range;
    if (!value.empty() && value.front() == '*') {
        value.remove_prefix(1);
    } else {
        range.first = TakeNumber(value);
        if (!range.first || value.empty() || value.front() != '-')
            return std::nullopt;
        value.remove_prefix(1);
        range.last = TakeNumber(value);
        // Equal ends are allowed: "5-5" is a single byte.
        if (!range.last || *range.last < *range.first)
            return std::nullopt;
    }
    if (value.empty() || value.front() != '/')
        return std::nullopt;
    value.remove_prefix(1);
    if (value == "*") {
        // Neither side known: nothing to go by.
        if (!range.first)
            return std::nullopt;
        return range;
    }
    range.total = TakeNumber(value);
    if (!range.total || !value.empty())
        return std::nullopt;
    // Positions count from zero and the last is included, so "0-499/500" passes and "0-500/500"
    // does not.
    if (range.last && *range.last >= *range.total)
        return std::nullopt;
    return range;
}
