#pragma once

#include <cstddef>
#include <cstdint>

// The body the benchmark server sends. A prime period keeps the pattern out
// of step with every power-of-two block, so a dropped or repeated block
// changes the checksum.
constexpr std::size_t kPatternPeriod = 251;

inline unsigned char PatternByte(std::uint64_t offset) {
    return static_cast<unsigned char>((offset % kPatternPeriod) * 73 + 11);
}

inline void FillPattern(unsigned char* out, std::size_t size, std::uint64_t offset) {
    for (std::size_t i = 0; i < size; ++i)
        out[i] = PatternByte(offset + i);
}
