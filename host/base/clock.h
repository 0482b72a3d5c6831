// The host's time: every room reads the clock and waits on descriptors through this seam, as
// the image does through platform/clock.h, so that tests can drive it. The real source is
// steady_clock and poll(2); a driven one (host/testing/driven_clock.h) moves only when the code
// would wait with nothing ready, or when the test moves it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>

namespace doorhost {

using SteadyTime = std::chrono::steady_clock::time_point;

class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual SteadyTime now() = 0;
    // poll(2) for at most `timeout` (negative: until something is ready), with its result.
    virtual int poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) = 0;
};

// Null puts the real clock back.
void SetClockSource(ClockSource* source);

SteadyTime Now();
int Poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout);

// What is left until `deadline` as a poll time-out, rounded up so that a wait never ends just
// before it: 0 once it has passed.
std::chrono::milliseconds Until(SteadyTime deadline);

}  // namespace doorhost
