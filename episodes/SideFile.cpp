/*
 * Stores small sets of named values in a text file beside the file they describe. WriteSideFile
 * puts each entry on a line, and ReadSideFile splits it again at the first space, so names cannot
 * contain spaces but values can. Callers get the file's path from SideFilePath.
 */
#include "episodes/SideFile.h"

#include <cstdio>

#include "platform/DeviceFiles.h"

namespace {

// Far larger than any state written here; a bigger file is not ours.
constexpr long kMaxSideFile = 64 * 1024;

}  // namespace

// For "podcast\3_7.mp3" and "resume" this gives "podcast\.3_7.mp3.resume"; a path without a
// backslash is treated as a bare name.
std::string SideFilePath(const std::string& path, const char* suffix) {
    const size_t slash = path.rfind('\\');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + "." + path.substr(nameStart) + "." + suffix;
}

std::map<std::string, std::string> ReadSideFile(const std::string& sidePath) {
    std::map<std::string, std::string> entries;
    std::FILE* file = OpenDeviceFile(sidePath, "rb");
    if (file == nullptr)
        return entries;
    std::string text;
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 &&
           text.size() <= static_cast<size_t>(kMaxSideFile))
        text.append(block, got);
    std::fclose(file);
    // An oversized file yields no entries rather than those from its first part.
    if (text.size() > static_cast<size_t>(kMaxSideFile))
        return entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t space = line.find(' ');
        // Lines without a space or with an empty name are skipped; a repeated name keeps its last
        // value.
        if (space != std::string::npos && space > 0)
            entries[line.substr(0, space)] = line.substr(space + 1);
        start = end + 1;
    }
    return entries;
}

bool WriteSideFile(const std::string& sidePath, const std::map<std::string, std::string>& entries) {
    std::FILE* file = OpenDeviceFile(sidePath, "wb");
    if (file == nullptr)
        return false;
    std::string text;
    for (const auto& [name, value] : entries) {
        if (name.find_first_of(" \r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            continue;
        text += name + " " + value + "\n";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes buffered bytes, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        return true;
    // A partly written file could read back as a valid but shortened value.
    DeleteDeviceFile(sidePath);
    return false;
}

void DropSideFile(const std::string& sidePath) {
    if (DeviceFileExists(sidePath))
        DeleteDeviceFile(sidePath);
}
