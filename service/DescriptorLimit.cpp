#include "service/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace service {

std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;  // the usual default soft limit
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ConnectionCap(std::size_t descriptors, unsigned threads, std::size_t requested) {
    std::size_t reserved = 32 + 4 * static_cast<std::size_t>(threads);
    std::size_t fits = descriptors > reserved + 1 ? descriptors - reserved : 1;
    return requested == 0 ? fits : std::min(requested, fits);
}

}  // namespace service
