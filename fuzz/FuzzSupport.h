#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// What every fuzz target shares: the input as bytes, a failed invariant
// that stops the run with a message (libFuzzer keeps the input), and for
// targets that drive the window, a Qt application on the offscreen platform
// over a data folder of their own.

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] void InvariantFailed(const char* what, const std::string& detail);

#define FUZZ_CHECK(condition, detail)              \
    do {                                           \
        if (!(condition))                          \
            InvariantFailed(#condition, (detail)); \
    } while (0)

// Starts the application object once; later calls do nothing.
void StartOffscreenApplication();

// A fresh data folder, the device root '\' for the rest of the run, with
// podcast/ in it and no storage cards. Returns its host path.
std::string UseTemporaryDataFolder();
