// biblio.txt as the directory window reads it: whatever the file holds, the
// read ends with as many URLs as titles, no entry longer than a buffer's
// piece, and the same bytes always give the same listing.
#include <cstdio>
#include <string>

#include "directory/DirectoryFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

DirectoryListing Read(std::string& bytes) {
    // fmemopen refuses a zero-byte buffer.
    static char empty[1];
    char* buffer = bytes.empty() ? empty : bytes.data();
    std::FILE* file = fmemopen(buffer, bytes.size(), "r");
    FUZZ_CHECK(file != nullptr, "fmemopen");
    DirectoryListing listing = ReadDirectoryListing(file);
    std::fclose(file);
    FUZZ_CHECK(!listing.readFailed, "a memory stream does not fail");
    return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(Bytes(data, size));
    DirectoryListing first = Read(bytes);
    FUZZ_CHECK(first.titles.size() == first.urls.size(), "one URL per title");
    for (size_t i = 0; i < first.titles.size(); ++i) {
        FUZZ_CHECK(first.titles[i].GetLength() <= 498, "title " + std::to_string(i));
        FUZZ_CHECK(first.urls[i].GetLength() <= 498, "URL " + std::to_string(i));
    }

    DirectoryListing second = Read(bytes);
    FUZZ_CHECK(second.titles == first.titles && second.urls == first.urls,
               "the same bytes read twice give the same listing");
    return 0;
}
