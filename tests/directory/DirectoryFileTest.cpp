#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "directory/DirectoryFile.h"
#include "tests/support/TempDataFolder.h"

namespace {

using Lines = std::vector<std::string>;

Lines Utf8(const std::vector<CString>& texts) {
    Lines out;
    for (const CString& text : texts)
        out.push_back(text.ToUtf8());
    return out;
}

TEST(ReadDirectoryListing, FollowsTheLineReadToTheLetter) {
    const std::string a499(499, 'a');
    const std::string b600(600, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        Lines titles;
        Lines urls;
    };
    const Case cases[] = {
        {"two entries", "T1\nU1\nT2\nU2\nEND", {"T1", "T2"}, {"U1", "U2"}},
        {"the marker alone", "END", {}, {}},
        {"zero bytes", "", {}, {}},
        {"marker with a line feed", "T1\nU1\nEND\n", {"T1", "END"}, {"U1", "END"}},
        {"no marker, line feed last", "T1\nU1\n", {"T1", "U1"}, {"U1", "U1"}},
        {"no marker, no line feed", "T1\nU1", {"T1"}, {"U"}},
        {"odd line count", "T1\nU1\nT2\nEND", {"T1", "T2"}, {"U1", "EN"}},
        {"empty lines", "\nU1\nT2\n\nEND", {"", "T2"}, {"U1", ""}},
        {"marker is case-sensitive", "T\nU\nend", {"T", "en"}, {"U", "en"}},
        // 499 bytes fill the buffer: the line feed is a line of its own and
        // every later line moves one place.
        {"499-byte title",
         a499 + "\nU1\nT2\nU2\nEND",
         {std::string(498, 'a'), "U1", "U2"},
         {"", "T2", "EN"}},
        {"600-byte title",
         b600 + "\nU1\nEND",
         {std::string(498, 'b'), "U1"},
         {std::string(101, 'b'), "EN"}},
        {"Windows-1252 bytes",
         "Caf\xE9 \x80\nhttp://x/\xFC\nEND",
         {"Caf\u00E9 \u20AC"},
         {"http://x/\u00FC"}},
        {"a NUL ends the text", std::string("ab\0cd\nU\nEND", 11), {"a"}, {"U"}},
    };
    TempDataFolder data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Write("biblio.txt", c.bytes);
        std::FILE* file = std::fopen(data.File("biblio.txt").c_str(), "r");
        ASSERT_NE(file, nullptr);
        DirectoryListing listing = ReadDirectoryListing(file);
        std::fclose(file);
        EXPECT_EQ(Utf8(listing.titles), c.titles);
        EXPECT_EQ(Utf8(listing.urls), c.urls);
        EXPECT_FALSE(listing.readFailed);
    }
}

TEST(ReadDirectoryListing, StopsAtAReadError) {
    // A folder opens for reading but every read fails, and never at the end.
    TempDataFolder data;
    data.Write("biblio.txt/inside", "");
    std::FILE* file = std::fopen(data.File("biblio.txt").c_str(), "r");
    ASSERT_NE(file, nullptr);
    DirectoryListing listing = ReadDirectoryListing(file);
    std::fclose(file);
    EXPECT_TRUE(listing.readFailed);
    EXPECT_TRUE(listing.titles.empty());
    EXPECT_TRUE(listing.urls.empty());
}

}  // namespace
