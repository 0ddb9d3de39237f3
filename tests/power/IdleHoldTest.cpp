/*
 * Checks the timing of CIdleHold with moments computed from a fixed start, so no test sleeps or
 * depends on the real clock. Reset notes activity and returns true when the worker is needed,
 * which happens at most about once a second. Service then takes, keeps or releases the hold
 * through the inhibitor and returns when it wants to be called again. Driver plays both sides on
 * one thread; the last test calls Reset from several.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/detail/IdleHold.h"

namespace {

using Clock = CIdleHold::Clock;
using namespace std::chrono_literals;

// Counts the calls and grants or refuses as `grant` says. A refused Acquire is counted too, which
// lets a test see retries.
class CountingInhibitor final : public IIdleInhibitor {
public:
    bool Acquire() override {
        ++acquires;
        return grant;
    }
    void Release() override { ++releases; }
    const char* Name() const override { return "counting"; }

    bool grant = true;
    int acquires = 0;
    int releases = 0;
};

// Plays the worker: whenever Reset asks for it, Service runs at the same time.
struct Driver {
    CIdleHold hold;
    CountingInhibitor inhibitor;
    int renewals = 0;

    void Reset(Clock::time_point now) {
        // False means a renewal is recent enough; nothing was recorded and the worker stays
        // asleep.
        if (!hold.Reset(now))
            return;
        ++renewals;
        hold.Service(now, inhibitor);
    }
};

const Clock::time_point kStart = Clock::time_point(1000h);

TEST(IdleHold, ManyResetsWithinASecondTakeTheHoldOnce) {
    Driver d;
    for (int i = 0; i < 10000; ++i)
        d.Reset(kStart + i * 100us);
    // The resets run from 0 to 999.9 ms, so one renewal is enough; two are tolerated.
    EXPECT_LE(d.renewals, 2);
    EXPECT_GE(d.renewals, 1);
    EXPECT_EQ(d.inhibitor.acquires, 1);
    EXPECT_EQ(d.inhibitor.releases, 0);
    EXPECT_TRUE(d.hold.Held());
}

TEST(IdleHold, SteadyResetsRenewOncePerSecondWithoutDroppingTheHold) {
    Driver d;
    // Half a minute of blocks every 10 ms, checked by the worker in between.
    for (auto t = 0ms; t < 30s; t += 10ms) {
        d.Reset(kStart + t);
        d.hold.Service(kStart + t + 5ms, d.inhibitor);
    }
    // 30 seconds at one renewal a second give about 30, with one either way allowed. The single
    // Acquire below shows that renewing extends the hold and does not take it anew.
    EXPECT_GE(d.renewals, 29);
    EXPECT_LE(d.renewals, 31);
    EXPECT_EQ(d.inhibitor.acquires, 1);
    EXPECT_EQ(d.inhibitor.releases, 0);
}

TEST(IdleHold, LapsesAfterTheLastRenewalAndIsTakenAgainByANewReset) {
    Driver d;
    d.Reset(kStart);
    ASSERT_TRUE(d.hold.Held());

    // Until the deadline the worker is told to come back at it.
    const Clock::time_point wake = d.hold.Service(kStart + 1s, d.inhibitor);
    // The deadline counts from the reset at kStart, not from this call one second later.
    EXPECT_EQ(wake, kStart + CIdleHold::kLapse);
    EXPECT_TRUE(d.hold.Held());
    d.hold.Service(kStart + CIdleHold::kLapse - 1ns, d.inhibitor);
    EXPECT_EQ(d.inhibitor.releases, 0);

    // At the deadline itself the hold lapses, and the latest possible time point means there is
    // nothing left to wake up for.
    EXPECT_EQ(d.hold.Service(kStart + CIdleHold::kLapse, d.inhibitor), Clock::time_point::max());
    EXPECT_FALSE(d.hold.Held());
    EXPECT_EQ(d.inhibitor.releases, 1);
    // Nothing left to release.
    d.hold.Service(kStart + 1min, d.inhibitor);
    d.hold.Drop(d.inhibitor);
    EXPECT_EQ(d.inhibitor.releases, 1);

    d.Reset(kStart + 2min);
    EXPECT_TRUE(d.hold.Held());
    EXPECT_EQ(d.inhibitor.acquires, 2);
}

TEST(IdleHold, ResetsWithinTheRateLimitDoNotPostponeTheLapse) {
    Driver d;
    d.Reset(kStart);
    // Skipped resets record nothing: the lapse counts from the renewal.
    for (auto t = 1ms; t < CIdleHold::kRenewEvery; t += 1ms)
        d.Reset(kStart + t);
    d.hold.Service(kStart + CIdleHold::kLapse, d.inhibitor);
    EXPECT_FALSE(d.hold.Held());
}

TEST(IdleHold, RefusedHoldIsRetriedOnlyAfterTheNextRenewal) {
    Driver d;
    d.inhibitor.grant = false;
    d.Reset(kStart);
    EXPECT_FALSE(d.hold.Held());
    // After a refusal the worker is not asked to come back, and the hundred calls below do not try
    // again. Otherwise a desktop that refuses would be asked over and over.
    EXPECT_EQ(d.hold.Service(kStart + 1ms, d.inhibitor), Clock::time_point::max());
    for (int i = 0; i < 100; ++i)
        d.hold.Service(kStart + 2ms, d.inhibitor);
    EXPECT_EQ(d.inhibitor.acquires, 1);

    // A reset exactly kRenewEvery after the last renewal already counts as a new one.
    d.Reset(kStart + CIdleHold::kRenewEvery);
    EXPECT_EQ(d.inhibitor.acquires, 2);
    // What was never granted is not released at the lapse.
    d.hold.Service(kStart + 1min, d.inhibitor);
    EXPECT_EQ(d.inhibitor.releases, 0);

    d.inhibitor.grant = true;
    d.Reset(kStart + 2min);
    EXPECT_EQ(d.inhibitor.acquires, 3);
    EXPECT_TRUE(d.hold.Held());
}

TEST(IdleHold, DropReleasesAHeldHoldOnce) {
    Driver d;
    d.Reset(kStart);
    d.hold.Drop(d.inhibitor);
    d.hold.Drop(d.inhibitor);
    EXPECT_EQ(d.inhibitor.releases, 1);
    EXPECT_FALSE(d.hold.Held());
}

TEST(IdleHold, ConcurrentResetsAtTheSameMomentRenewOnce) {
    CIdleHold hold;
    std::atomic<int> renewals{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // The threads wait here until all have been created, so that their resets really
            // overlap.
            while (!go)
                std::this_thread::yield();
            for (int n = 0; n < 10000; ++n) {
                if (hold.Reset(kStart + n * 10us))
                    ++renewals;
            }
        });
    }
    go = true;
    // Joining comes before the count is read, and while `hold` and the counters captured by
    // reference still exist.
    for (auto& t : threads)
        t.join();
    // 10,000 resets 10 us apart span a tenth of a second: one renewal in all.
    EXPECT_EQ(renewals, 1);
}

}  // namespace
