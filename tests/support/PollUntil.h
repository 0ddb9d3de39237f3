#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` until it holds or the deadline passes; returns whether it
// held. For tests without an event loop (see Wait.h for those with one).
inline bool PollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
