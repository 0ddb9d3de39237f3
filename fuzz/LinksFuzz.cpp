// What a server or a feed says about where things are: a Content-Range
// answer, an enclosure URL read against its feed's, a subscribe link.
#include "episodes/EnclosureUrl.h"
#include "fuzz/FuzzSupport.h"
#include "net/ContentRange.h"
#include "platform/FeedLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = Bytes(data, size);

    if (const std::optional<ContentRange> range = ParseContentRange(bytes)) {
        FUZZ_CHECK(range->first.has_value() == range->last.has_value(), "a range has both ends");
        FUZZ_CHECK(range->first || range->total, "something is known");
        FUZZ_CHECK(!range->first || *range->first <= *range->last, "ends in order");
        FUZZ_CHECK(!range->last || !range->total || *range->last < *range->total,
                   "within the total");
    }

    // The first line is the base, the rest the reference.
    const size_t split = bytes.find('\n');
    const CString base = CString::FromUtf8(bytes.substr(0, split));
    const CString reference = CString::FromUtf8(
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1));
    const CString resolved = EnclosureUrl(reference, base);
    FUZZ_CHECK(!reference.IsEmpty() || resolved.IsEmpty(), "nothing chooses nothing");
    // Resolving what came out again changes nothing: it is absolute, or
    // there was no base to go by.
    FUZZ_CHECK(
        EnclosureUrl(resolved, base) == resolved || resolved.IsEmpty() || base.Find(u':') < 0,
        "a resolved URL stays");

    const CString link = CString::FromUtf8(bytes);
    const CString url = FeedUrlOfLink(link);
    FUZZ_CHECK(FeedUrlOfLink(url) == url || url == link, "a link is read once");
    FUZZ_CHECK(url.GetLength() <= link.GetLength() + 1, "only http: is added");
    return 0;
}
