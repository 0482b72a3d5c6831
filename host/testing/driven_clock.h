// For tests: the host's clock, driven. It stands still while the code works and moves when the
// code would wait with nothing ready: a poll that finds nothing and a sleep return at once,
// their time gone by. The calendar's time starts at the real one and goes with it. What the
// caller does at a moment of the wait is an action set for that moment. Installed for its
// lifetime.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "host/base/clock.h"

namespace doorhost::testing {

class DrivenClock final : public ClockSource {
  public:
    enum class Programs { Drive, Hold };
    explicit DrivenClock(Programs programs = Programs::Drive);
    ~DrivenClock() override;
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    SteadyTime now() override { return now_; }
    std::time_t wallNow() override;
    int poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) override;
    void sleep(std::chrono::milliseconds duration) override { advance(duration); }

    // Moves the clock on, running the actions that fall due on the way.
    void advance(std::chrono::steady_clock::duration by);
    // Runs `action` once the clock reaches `at`.
    void at(SteadyTime when, std::function<void()> action);
    void after(std::chrono::steady_clock::duration by, std::function<void()> action) {
        at(now_ + by, std::move(action));
    }
    // With Programs::Hold, the time stands while the code waits on a program only as long as
    // `holding` answers true (asked at each such wait); it drives from then on.
    void holdWhile(std::function<bool()> holding) { holding_ = std::move(holding); }
    // How long the code has waited, in all, since the clock was made.
    std::chrono::steady_clock::duration waited() const { return now_ - start_; }

  private:
    void runDue();
    bool waitsOnAProgram(const pollfd* fds, std::size_t count);

    Programs programs_;
    std::function<bool()> holding_;
    // An hour in: a time before the start is still a time.
    SteadyTime start_ = SteadyTime(std::chrono::hours(1));
    SteadyTime now_ = start_;
    std::time_t wallStart_;
    std::multimap<SteadyTime, std::function<void()>> actions_;
};

}  // namespace doorhost::testing
