/*
 * Computes a test body from positions alone, so equal sizes give equal bytes.
 */
#include "tests/support/PatternBody.h"

std::string PatternBody(size_t size) {
    std::string body(size, '\0');
    // The second term shifts each 4096-byte block: byte 0 is 0, byte 4096 is 28672 + 1, whose low
    // byte is 1.
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return body;
}
