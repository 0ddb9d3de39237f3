#pragma once

#include <string>

// Where the single-instance socket of this executable lives. Settled once per
// process; a refused folder is reported on stderr then, once.
struct InstancePlace {
    std::string socketPath;  // empty when no safe place was found
    std::string lockPath;    // held by the instance that listens
};

const InstancePlace& GetInstancePlace();

// Empty when `folder` is a directory (not a link) owned by this user with no
// group or other permissions; else why it is not, for the user to read.
std::string WhyNotPrivate(const std::string& folder, bool followLink);
