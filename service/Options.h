#pragma once

#include <string>
#include <vector>

#include "service/Limits.h"

namespace service {

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 8642;
    std::string database;  // empty: DefaultDatabasePath()
    unsigned threads = 0;  // 0: one per processor
    Limits limits;
    double reportsPerSecond = 10;
    double reportBurst = 60;
    std::string importFile;
    bool checkStore = false;  // the full integrity check at opening
    // Fetch each reported feed back and list only podcast feeds.
    bool verify = true;
    // Take reports of, and fetch, feeds on loopback and private networks.
    bool allowPrivateFeeds = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // one line; empty when the command line is good
};

ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// $XDG_DATA_HOME/quillon-directory/directory.db, XDG_DATA_HOME defaulting to
// ~/.local/share.
std::string DefaultDatabasePath();

std::string Usage();

}  // namespace service
