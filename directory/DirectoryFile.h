#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/CString.h"

// biblio.txt: entries of two lines, a title and then its feed URL, each line
// ended by one line feed, and "END" with no line feed after the last entry.

// The directory file under a storage root, as an 8-bit device path.
std::string DirectoryFilePath(const CString& root);

struct DirectoryListing {
    std::vector<CString> titles;
    std::vector<CString> urls;  // urls[i] is the feed of titles[i]
    bool readFailed = false;    // the stream failed before its end
};

// Reads an open directory file to its end. Every line loses its last
// character, whatever it is; a line of 499 bytes or more comes in pieces of
// 499, each counted as a line. A read that takes nothing at the end of the
// file yields the line before once more, so a file that ends in a line feed
// instead of "END" repeats its last line as one more entry.
DirectoryListing ReadDirectoryListing(std::FILE* file);
