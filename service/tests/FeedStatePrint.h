#pragma once

#include <ostream>

#include "service/Report.h"

namespace service {
// How a failed expectation shows a feed state.
inline void PrintTo(const FeedState& s, std::ostream* os) {
    *os << "{" << s.url << ", " << s.title << ", " << s.order << "}";
}
}  // namespace service
