#pragma once

#include <cstddef>
#include <cstdint>

namespace service {

// The checked state of the directory, for operators (/stats).
struct FeedCounts {
    std::size_t listed = 0;                   // reported URLs whose feed is listed
    std::size_t waiting = 0;                  // reported URLs not checked yet
    std::size_t failing = 0;                  // checked URLs whose last check failed
    std::int64_t oldestUncheckedSeconds = 0;  // how long the oldest waiting one has waited
};

}  // namespace service
