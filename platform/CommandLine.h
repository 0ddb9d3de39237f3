#pragma once

#include <string>
#include <vector>

// quillon [--root DIR] [--import-opml FILE | --export-opml FILE | URL]
// [--help] [--version]. Qt's own window-system options (-platform NAME, -style NAME,
// ...) pass through untouched.
struct CommandLine {
    std::string root;
    bool help = false;
    bool version = false;
    // Host paths; at most one of the two is given.
    std::string importOpml;
    std::string exportOpml;
    // A feed to subscribe to, as the http or https URL it stands for (UTF-8).
    std::string feedUrl;
    std::string error;  // empty when the line made sense
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
const char* UsageText();
