#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A Content-Range value in bytes: "bytes FIRST-LAST/TOTAL", "bytes
// FIRST-LAST/*" or, with a 416, "bytes */TOTAL".
struct ContentRange {
    std::optional<std::uint64_t> first;  // none for "*"
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> total;  // none for "*"
};

// Empty when `value` is none of the three forms, or names a range that ends
// before it starts or past its total.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// A non-negative decimal such as Content-Length, nothing else around it.
std::optional<std::uint64_t> ParseByteCount(std::string_view value);
