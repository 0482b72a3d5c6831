#include "host/testing/driven_clock.h"

namespace doorhost::testing {

DrivenClock::DrivenClock() {
    SetClockSource(this);
}

DrivenClock::~DrivenClock() {
    SetClockSource(nullptr);
}

void DrivenClock::runDue() {
    while (!actions_.empty() && actions_.begin()->first <= now_) {
        std::function<void()> action = std::move(actions_.begin()->second);
        actions_.erase(actions_.begin());
        action();
    }
}

void DrivenClock::advance(std::chrono::steady_clock::duration by) {
    SteadyTime until = now_ + by;
    while (!actions_.empty() && actions_.begin()->first <= until) {
        now_ = std::max(now_, actions_.begin()->first);
        runDue();
    }
    now_ = until;
}

void DrivenClock::at(SteadyTime when, std::function<void()> action) {
    actions_.emplace(when, std::move(action));
    runDue();
}

int DrivenClock::poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) {
    SteadyTime until = timeout.count() < 0 ? SteadyTime::max() : now_ + timeout;
    for (;;) {
        int ready = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (ready != 0 || now_ >= until)
            return ready;
        // Nothing is ready: the time goes by, up to the next thing the caller does.
        if (actions_.empty() || actions_.begin()->first >= until) {
            if (until == SteadyTime::max())
                return ::poll(fds, static_cast<nfds_t>(count), -1);
            now_ = until;
            return 0;
        }
        now_ = std::max(now_, actions_.begin()->first);
        runDue();
    }
}

}  // namespace doorhost::testing
