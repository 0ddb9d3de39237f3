#pragma once

#include <map>
#include <string>

// State kept beside a feed copy or an episode file: a small file in the same
// folder, named "." + the file's name + "." + a suffix, which no loader, scan
// or playback takes for a feed or an episode. It holds one "name value" line
// per entry, in UTF-8.

std::string SideFilePath(const std::string& path, const char* suffix);

// Empty when the file is missing or unreadable.
std::map<std::string, std::string> ReadSideFile(const std::string& sidePath);

// Replaces the whole file. Values must not hold line breaks (such entries
// are left out). False when it could not be written; what was there may then
// be gone, which the readers take as no state.
bool WriteSideFile(const std::string& sidePath, const std::map<std::string, std::string>& entries);

void DropSideFile(const std::string& sidePath);
