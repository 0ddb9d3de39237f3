// The service's query decoding and the check on what it may list: decoding
// never lengthens and undoes any percent-encoding, a broken escape fails the
// query instead of passing through, and an accepted feed URL or a listed
// title fits one line of the client's 499-byte buffer; no title is listed
// as the end; an absolute-form target comes down to its path.
#include <optional>
#include <string>

#include "service/Listable.h"
#include "service/Query.h"
#include "service/Routes.h"
#include "service/Windows1252.h"
#include "service/fuzz/FuzzCheck.h"

namespace {

using namespace service;

// Every byte escaped, so the decoder meets each of its hex digit cases.
std::string EncodeAll(const std::string& bytes) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* digits = i % 2 == 0 ? kUpper : kLower;
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// What the client's buffer takes as one line.
void CheckListable(const std::string& utf8, const std::string& what) {
    std::string listed = Utf8ToWindows1252(utf8);
    FUZZ_CHECK(listed.size() <= kMaxLineBytes, what);
    FUZZ_CHECK(listed.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, what);
}

// A title as the report route takes it: kept in what Windows-1252 holds, and
// listed as a line that is not the listing's end however it is trimmed.
void CheckTitle(const std::string& bytes, const std::string& what) {
    std::string kept = ListableTitle(ReportedTextToUtf8(bytes));
    FUZZ_CHECK(Windows1252ToUtf8(Utf8ToWindows1252(kept)) == kept, what);
    CheckListable(kept, what);
    std::string line = ListedTitle(kept);
    FUZZ_CHECK(line.size() <= kMaxLineBytes, what);
    std::size_t first = line.find_first_not_of(" \t");
    std::size_t last = line.find_last_not_of(" \t");
    FUZZ_CHECK(first == std::string::npos || line.substr(first, last - first + 1) != "END", what);
}

void CheckUrl(const std::string& utf8) {
    if (UrlProblem(utf8).empty())
        CheckListable(utf8, "accepted URL " + utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(Bytes(data, size));

    std::optional<std::string> decoded = PercentDecode(raw);
    if (decoded) {
        FUZZ_CHECK(decoded->size() <= raw.size(), raw);
        std::optional<std::string> again = PercentDecode(EncodeAll(*decoded));
        FUZZ_CHECK(again && *again == *decoded, raw);
    }

    // Splitting at "&" and "=" cuts no escape in two, since neither is a hex
    // digit: the query is broken exactly when the whole text is.
    QueryResult parsed = ParseQuery(raw, Routes::kMaxValueBytes);
    if (!decoded)
        FUZZ_CHECK(!parsed.error.empty(), raw);
    if (parsed.error.empty()) {
        for (const auto& [key, value] : parsed.query.fields) {
            FUZZ_CHECK(value.size() <= Routes::kMaxValueBytes, raw);
            FUZZ_CHECK(key.size() + value.size() <= raw.size(), raw);
        }
    } else {
        FUZZ_CHECK(parsed.error.find('\n') == std::string::npos, parsed.error);
    }

    // As the report route takes them: the URL as Windows-1252, the title as
    // UTF-8 or Windows-1252.
    if (const std::string* pod = parsed.query.Find("pod"))
        CheckUrl(Windows1252ToUtf8(*pod));
    if (const std::string* title = parsed.query.Find("titrenom"))
        CheckTitle(*title, "title from " + raw);
    // And the raw bytes as a URL in UTF-8 and as a title, which the decoding
    // above seldom yields.
    CheckUrl(raw);
    CheckTitle(raw, "title " + raw);

    // A target in absolute form is served as its path: what is left is the
    // target's own path and query, or "/" when it names none.
    std::string_view origin = OriginForm(raw);
    if (origin != raw) {
        FUZZ_CHECK(origin == "/" || raw.ends_with(origin), raw);
        FUZZ_CHECK(origin.front() == '/' || origin.front() == '?', raw);
        FUZZ_CHECK(raw.find("://") != std::string::npos, raw);
    }
    return 0;
}
