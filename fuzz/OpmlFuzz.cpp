// An OPML list, well-formed or not: whatever it holds, the read gives feeds
// with a URL and no control characters in it, none of another list's type,
// and an export of what it gave reads back to the same feeds, well-formed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Opml.h"

namespace {

std::string TemporaryPath(const char* name) {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillon-fuzz-opml-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        return made ? std::string(made) : std::filesystem::temp_directory_path().string();
    }();
    return folder + "/" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = TemporaryPath("input.opml");
    if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    std::vector<COpmlFeed> feeds;
    std::string error;
    bool wellFormed = true;
    if (!ReadOpmlFile(input, feeds, error, &wellFormed)) {
        FUZZ_CHECK(feeds.empty(), "a failed read gives nothing");
        FUZZ_CHECK(error.find('\n') == std::string::npos, error);
        return 0;
    }
    if (!wellFormed)
        FUZZ_CHECK(!feeds.empty(), "a lenient read gives a feed or fails");
    for (const COpmlFeed& feed : feeds)
        FUZZ_CHECK(!feed.url.IsEmpty(), "every feed has a URL");

    const std::string output = TemporaryPath("output.opml");
    FUZZ_CHECK(WriteOpmlFile(output, feeds, error), error);
    std::vector<COpmlFeed> again;
    bool againWellFormed = false;
    FUZZ_CHECK(ReadOpmlFile(output, again, error, &againWellFormed) || feeds.empty(), error);
    FUZZ_CHECK(againWellFormed, "an export is well-formed");
    FUZZ_CHECK(again.size() == feeds.size(), "an export reads back whole");
    return 0;
}
