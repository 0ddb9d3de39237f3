// What the service reads of a feed it fetched back, and its judgement of a
// reported URL's host: neither crashes, a podcast verdict comes with no
// problem and any other with one, and the title found fits one listed line.
#include <string>

#include "service/FeedCheck.h"
#include "service/Listable.h"
#include "service/PublicAddress.h"
#include "service/Windows1252.h"
#include "service/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(Bytes(data, size));

    service::FeedReading reading = service::ReadFeed(raw);
    FUZZ_CHECK(reading.podcast == reading.problem.empty(), raw);
    std::string listed = service::Utf8ToWindows1252(reading.title);
    FUZZ_CHECK(listed.size() <= service::kMaxLineBytes, raw);
    FUZZ_CHECK(listed.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, raw);
    // The title comes out of one 499-byte line read, whatever its encoding.
    FUZZ_CHECK(service::Utf8ToWindows1252(service::ScanTitle(raw)).size() < 499 * 2, raw);

    std::string url = "http://" + raw + "/feed.xml";
    service::PrivateFeedProblem(url);
    service::IsPublicAddressText(raw);
    FUZZ_CHECK(service::UrlHost(url).size() <= raw.size(), raw);
    return 0;
}
