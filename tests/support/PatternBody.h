#pragma once

#include <cstddef>
#include <string>

// `size` bytes that differ from one position to the next, every byte value
// among them, so a block lost, doubled or moved shows, and so does any
// treatment of the body as text.
std::string PatternBody(size_t size);
