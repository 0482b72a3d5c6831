/*
 * Checks the pause on a TestHost whose ticks the test itself advances, then once against the real
 * monotonic clock.
 */
#include "module/files/wait_tick.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/test_host.h"

namespace {

using testhost::TestHost;

TEST(WaitTick, SleepsUntilTheSecondChangeOfTheCounter) {
    TestHost host;
    platform::BiosTickCount();  // the count starts here
    // Each wait ends just past a tick boundary, so the next offset counts from about there and
    // sets the phase within a tick.
    const double offsets[] = {0.0, 0.01, 0.5, 0.999, 7.3};
    for (double offset : offsets) {
        host.advanceTicks(offset);
        std::uint32_t before = platform::BiosTickCount();
        std::uint64_t firstChange = platform::NanosOfTick(before + 1);
        WaitTick();
        std::uint64_t now = platform::NanosSinceStart();
        EXPECT_EQ(platform::BiosTickCount() - before, 2u) << offset;
        EXPECT_GE(now - firstChange, platform::NanosOfTick(before + 2) - firstChange) << offset;
        // The slack of 1000000 ns equals the sleep WaitTick falls back on once the boundary time
        // has passed.
        EXPECT_LE(now, platform::NanosOfTick(before + 2) + 1000000) << offset;
    }
}

TEST(WaitTick, OnTheRealClockLastsAtLeastOneTick) {
    std::uint64_t start = platform::MonotonicNanos();
    WaitTick();
    EXPECT_GE(platform::MonotonicNanos() - start, platform::NanosOfTick(1));
}

}  // namespace
