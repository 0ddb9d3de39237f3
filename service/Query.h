#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// The decoded fields of a request target's query, in their order. Values
// stay bytes: what they are in is the route's business.
class Query {
public:
    // Empty when the key is absent; the first field wins when a key repeats.
    const std::string* Find(std::string_view key) const;

    std::vector<std::pair<std::string, std::string>> fields;
};

struct QueryResult {
    Query query;
    std::string error;  // one line for the client; empty on success
};

// Splits `raw` (the part after "?") at "&" and "=" and percent-decodes keys
// and values. "+" stays "+": the client escapes every byte it means. A "%"
// without two hexadecimal digits after it, or a value over `maxValueBytes`
// once decoded, fails the whole query.
QueryResult ParseQuery(std::string_view raw, std::size_t maxValueBytes);

// Percent-decodes `text`; nothing when an escape is broken.
std::optional<std::string> PercentDecode(std::string_view text);

// The target split at its first "?".
struct Target {
    std::string_view path;
    std::string_view query;
};
Target SplitTarget(std::string_view target);

}  // namespace service
