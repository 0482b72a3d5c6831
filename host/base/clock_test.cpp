// The host's clock driven: the steady time, the calendar's time, polls and sleeps move together
// and no test waits for them.
#include "host/base/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/testing/driven_clock.h"

namespace doorhost::testing {
namespace {

using namespace std::chrono_literals;

TEST(DrivenClockTest, ASleepAndAnEmptyPollMoveTheSteadyAndTheCalendarsTimeTogether) {
    std::time_t before = std::time(nullptr);
    DrivenClock clock;
    std::time_t wall = WallNow();
    EXPECT_GE(wall, before);
    SteadyTime start = Now();
    Sleep(2h);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(Poll(&p, 1, 90s), 0);
    EXPECT_EQ(Now() - start, 2h + 90s);
    EXPECT_EQ(WallNow() - wall, 2 * 3600 + 90);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace doorhost::testing
