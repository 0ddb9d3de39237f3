#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The service's fuzz programs link nothing of the client's fuzz support: the
// input as bytes, and a failed invariant that stops the run with a message
// (libFuzzer keeps the input).

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] void InvariantFailed(const char* what, const std::string& detail);

#define FUZZ_CHECK(condition, detail)              \
    do {                                           \
        if (!(condition))                          \
            InvariantFailed(#condition, (detail)); \
    } while (0)
