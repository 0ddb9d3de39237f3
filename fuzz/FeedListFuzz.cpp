// podcast.txt read, written and read again: whatever a list held, what
// loads from it saves and loads back with the same entries, and saves again
// to the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "feeds/FeedListFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

FeedListContent Read(const std::string& bytes) {
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (file == nullptr)
        return {};
    FeedListContent content = ReadFeedList(file);
    std::fclose(file);
    FUZZ_CHECK(!content.failed, "a memory stream does not fail");
    return content;
}

std::string Write(const FeedListContent& content) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    // The window's preset stands when the file has no first line.
    bool written = WriteFeedList(file, content.maxSize.value_or(CString("300")), content.entries);
    std::fclose(file);
    std::string bytes(buffer, size);
    std::free(buffer);
    FUZZ_CHECK(written, "writing to memory does not fail");
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FeedListContent first = Read(std::string(Bytes(data, size)));
    for (const CString& entry : first.entries) {
        FUZZ_CHECK(entry.GetLength() <= 498, "one line read holds one entry");
        FUZZ_CHECK(entry.Find(u'\n') < 0, "no line feed inside an entry");
    }

    std::string saved = Write(first);
    FeedListContent second = Read(saved);
    FUZZ_CHECK(second.entries.size() == first.entries.size(), "no entry split, cut or lost");
    for (size_t i = 0; i < first.entries.size(); ++i)
        FUZZ_CHECK(second.entries[i] == first.entries[i], "entry " + std::to_string(i));
    FUZZ_CHECK(second.maxSize == first.maxSize.value_or(CString("300")), "max size");
    FUZZ_CHECK(Write(second) == saved, "what the program wrote saves back byte for byte");
    return 0;
}
