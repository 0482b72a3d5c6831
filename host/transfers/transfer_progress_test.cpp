#include "host/transfers/transfer_progress.h"

#include <gtest/gtest.h>

#include "host/testing/driven_clock.h"

namespace doorhost::testing {
namespace {

using std::chrono::seconds;

// A line at most every 30 s: none before, one when it is due whatever was asked between.
TEST(TransferProgress, ALineAtMostEveryThirtySeconds) {
    DrivenClock clock;
    TransferProgress progress(3, 3000000, "ZMODEM");
    clock.advance(seconds(29));
    EXPECT_EQ(progress.due(0, 870000), std::nullopt);
    clock.advance(seconds(1));
    EXPECT_EQ(
        progress.due(1, 900000),
        "batch download by ZMODEM so far: 1 of 3 files whole, 900,000 of 3,000,000 bytes in 30 s, "
        "30,000 cps");
    clock.advance(seconds(10));
    EXPECT_EQ(progress.due(1, 1200000), std::nullopt);
    clock.advance(seconds(19));
    EXPECT_EQ(progress.due(1, 1770000), std::nullopt);
    clock.advance(seconds(16));
    // Without a word of the files from the protocol, the bytes alone; never past the batch.
    EXPECT_EQ(progress.due(std::nullopt, 4000000),
              "batch download by ZMODEM so far: 3,000,000 of 3,000,000 bytes in 75 s, 53,333 cps");
}

}  // namespace
}  // namespace doorhost::testing
