#include "directory/DirectoryFile.h"

#include "platform/Text.h"

namespace {

CString WithoutLastCharacter(const CString& text) {
    return text.IsEmpty() ? text : text.Left(text.GetLength() - 1);
}

}  // namespace

std::string DirectoryFilePath(const CString& root) {
    return Narrow(root + "podcast\\biblio.txt");
}

DirectoryListing ReadDirectoryListing(std::FILE* file) {
    DirectoryListing listing;
    CLineReader reader(file);
    bool hasLine = false;
    // False when there is no line to use: an empty file, or a failed read,
    // which would otherwise never reach the end of the file.
    auto next = [&]() -> bool {
        if (reader.Read()) {
            hasLine = true;
            return true;
        }
        if (reader.Failed()) {
            listing.readFailed = true;
            return false;
        }
        return hasLine;
    };
    while (!reader.AtEnd()) {
        if (!next())
            break;
        CString title = reader.WideLine();
        if (title == "END")
            continue;
        if (!next())
            break;
        listing.titles.push_back(WithoutLastCharacter(title));
        listing.urls.push_back(WithoutLastCharacter(reader.WideLine()));
    }
    return listing;
}
