/*
 * Drives one RateLimit with a clock the test moves by hand, so no step waits for real time.
 */
#include "host/web/rate_limit.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

TEST(RateLimit, ABurstIsServedAFloodRefusedAndTheBucketFillsOverTheMinute) {
    auto now = std::chrono::steady_clock::time_point{};
    RateLimit limit(6, [&] { return now; });
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(limit.allow("192.0.2.1")) << i;
    EXPECT_FALSE(limit.allow("192.0.2.1"));
    EXPECT_TRUE(limit.allow("192.0.2.2")) << "another address has its own";
    // At 6 a minute a token takes 10 s: 9 s give 0.9, which the refused call keeps, and the next
    // second makes it 1.0.
    now += std::chrono::seconds(9);
    EXPECT_FALSE(limit.allow("192.0.2.1")) << "one comes back each 10 s";
    now += std::chrono::seconds(1);
    EXPECT_TRUE(limit.allow("192.0.2.1"));
    EXPECT_FALSE(limit.allow("192.0.2.1"));
    now += std::chrono::hours(1);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(limit.allow("192.0.2.1")) << "never more than 6";
    EXPECT_FALSE(limit.allow("192.0.2.1"));
}

}  // namespace
}  // namespace doorhost
