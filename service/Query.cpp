/*
 * Splits a request target at its first `?` and turns the query into decoded key and value pairs,
 * kept in the order they came and with duplicates, for look-up by key.
 */
#include "service/Query.h"

namespace service {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// The first field wins when a key is repeated. Null means the key is absent, while a key without a
// value gives an empty string. The pointer leads into `fields`, so it must not outlive them.
const std::string* Query::Find(std::string_view key) const {
    for (const auto& field : fields) {
        if (field.first == key)
            return &field.second;
    }
    return nullptr;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: a final `%4` has i + 2 equal to the size and fails, while
        // `%41` passes and gives `A`.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = HexValue(text[i + 1]);
        int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

QueryResult ParseQuery(std::string_view raw, std::size_t maxValueBytes) {
    QueryResult result;
    while (!raw.empty()) {
        std::size_t amp = raw.find('&');
        std::string_view field = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (field.empty())
            continue;
        std::size_t eq = field.find('=');
        std::string_view key = field.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
        // Decoding only after the split keeps an encoded `%26` inside its value instead of ending
        // the field there.
        auto decodedKey = PercentDecode(key);
        auto decodedValue = PercentDecode(value);
        if (!decodedKey || !decodedValue) {
            // Fields read before the broken one stay in the result, so a caller must look at
            // `error` first.
            result.error = "broken percent-encoding in the query";
            return result;
        }
        if (decodedValue->size() > maxValueBytes) {
            result.error =
                "a query value is longer than " + std::to_string(maxValueBytes) + " bytes";
            return result;
        }
        result.query.fields.emplace_back(std::move(*decodedKey), std::move(*decodedValue));
    }
    return result;
}

Target SplitTarget(std::string_view target) {
    std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
}

}  // namespace service
