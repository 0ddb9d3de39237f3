#pragma once

#include <cstddef>

namespace service {

// Raises this process's soft limit on open descriptors to its hard limit;
// returns the limit now in force.
std::size_t RaiseDescriptorLimit();

// How many connections fit in `descriptors` beside the store's files, the
// listener and each thread's event queue: past the limit accept fails, and
// the connection it leaves in the backlog keeps failing it. `requested` (0:
// as many as fit) is lowered to that, never below one.
std::size_t ConnectionCap(std::size_t descriptors, unsigned threads, std::size_t requested);

}  // namespace service
