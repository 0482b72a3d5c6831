// The host's time: every room reads the clock, the calendar's time, waits on descriptors and
// sleeps through this seam, as the image does through platform/clock.h, so that tests can
// drive it. The real source is steady_clock, time(2), poll(2) and a sleep; a driven one
// (host/testing/driven_clock.h) moves only when the code would wait with nothing ready, or
// when the test moves it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <ctime>

namespace doorhost {

using SteadyTime = std::chrono::steady_clock::time_point;

class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual SteadyTime now() = 0;
    // The calendar's time, that dates, ages and days are counted in.
    virtual std::time_t wallNow() = 0;
    // poll(2) for at most `timeout` (negative: until something is ready), with its result.
    virtual int poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) = 0;
    // Waits `duration` with nothing to watch.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Null puts the real clock back.
void SetClockSource(ClockSource* source);

SteadyTime Now();
std::time_t WallNow();
int Poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout);
void Sleep(std::chrono::milliseconds duration);

// What is left until `deadline` as a poll time-out, rounded up so that a wait never ends just
// before it: 0 once it has passed.
std::chrono::milliseconds Until(SteadyTime deadline);

}  // namespace doorhost
