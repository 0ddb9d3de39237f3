/*
 * Holds an idle inhibitor for as long as renewals keep coming. Reset pushes an atomic deadline
 * forward, at most once per kRenewEvery, and Service acquires before that deadline, releases after
 * it, and returns when it next has something to do.
 */
#include "platform/detail/IdleHold.h"

namespace {

using Clock = CIdleHold::Clock;

Clock::rep Ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

}  // namespace

bool CIdleHold::Reset(Clock::time_point now) {
    const Clock::rep t = Ticks(now);
    Clock::rep due = m_nextRenewal.load(std::memory_order_relaxed);
    if (t < due)
        return false;
    // Losing the exchange means another thread renewed in the meantime.
    if (!m_nextRenewal.compare_exchange_strong(due, t + kRenewEvery.count(),
                                               std::memory_order_acq_rel)) {
        return false;
    }
    m_deadline.store(t + kLapse.count(), std::memory_order_release);
    return true;
}

Clock::time_point CIdleHold::Service(Clock::time_point now, IIdleInhibitor& inhibitor) {
    const Clock::rep deadline = m_deadline.load(std::memory_order_acquire);
    if (Ticks(now) < deadline) {
        // One attempt per deadline: if Acquire fails for deadline 100, later calls before 100 do
        // not ask again, but a renewal that moves it to 130 allows another try.
        if (!m_held && deadline != m_attemptedFor) {
            m_attemptedFor = deadline;
            m_held = inhibitor.Acquire();
        }
        return m_held ? Clock::time_point(Clock::duration(deadline)) : Clock::time_point::max();
    }
    Drop(inhibitor);
    return Clock::time_point::max();
}

void CIdleHold::Drop(IIdleInhibitor& inhibitor) {
    if (!m_held)
        return;
    m_held = false;
    inhibitor.Release();
}
