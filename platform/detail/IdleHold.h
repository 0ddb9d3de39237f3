#pragma once

#include <atomic>
#include <chrono>
#include <limits>

#include "platform/detail/IdleInhibitor.h"

// The rate limit and the lapse behind SystemIdleTimerReset, kept apart from
// its thread and the bus so tests can drive them with a clock of their own.
//
// Reset runs per received block on any thread and costs one atomic load
// unless kRenewEvery has passed since the last renewal. Service runs on a
// single thread, the only one that talks to the inhibitor: it takes the hold
// after a renewal and drops it kLapse after the last one.
class CIdleHold {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRenewEvery = std::chrono::seconds(1);
    static constexpr Clock::duration kLapse = std::chrono::seconds(4);

    constexpr CIdleHold() = default;
    CIdleHold(const CIdleHold&) = delete;
    CIdleHold& operator=(const CIdleHold&) = delete;

    // True when this call renewed the hold; the thread running Service should
    // then be woken. Of concurrent callers at most one wins a given second.
    bool Reset(Clock::time_point now);

    // Takes the hold if a renewal is pending, drops it once the last renewal
    // is kLapse old. A failed Acquire is retried only after a later renewal.
    // Returns when Service wants to run again; Clock::time_point::max() when
    // only a Reset can change anything.
    Clock::time_point Service(Clock::time_point now, IIdleInhibitor& inhibitor);

    // Releases at once if held, as when the application ends.
    void Drop(IIdleInhibitor& inhibitor);

    // Service's thread only.
    bool Held() const { return m_held; }

private:
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();

    std::atomic<Clock::rep> m_nextRenewal{kNever};
    std::atomic<Clock::rep> m_deadline{kNever};
    // Owned by Service's thread.
    bool m_held = false;
    Clock::rep m_attemptedFor = kNever;
};
