#include "host/base/clock.h"

#include <algorithm>
#include <thread>

namespace doorhost {
namespace {

class RealClock final : public ClockSource {
  public:
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    std::time_t wallNow() override { return std::time(nullptr); }
    int poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) override {
        auto ms = timeout.count() < 0 ? -1 : std::min<long long>(timeout.count(), 24 * 3600 * 1000);
        return ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(ms));
    }
    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

RealClock realClock;
ClockSource* current = &realClock;

}  // namespace

void SetClockSource(ClockSource* source) {
    current = source != nullptr ? source : &realClock;
}

SteadyTime Now() {
    return current->now();
}

std::time_t WallNow() {
    return current->wallNow();
}

int Poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) {
    return current->poll(fds, count, timeout);
}

void Sleep(std::chrono::milliseconds duration) {
    current->sleep(duration);
}

std::chrono::milliseconds Until(SteadyTime deadline) {
    SteadyTime now = Now();
    if (deadline <= now)
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace doorhost
