#include "host/testing/driven_clock.h"

#include <unistd.h>

#include <string>
#include <string_view>

namespace doorhost::testing {

DrivenClock::DrivenClock(Programs programs) : programs_(programs), wallStart_(std::time(nullptr)) {
    SetClockSource(this);
}

std::time_t DrivenClock::wallNow() {
    return wallStart_ + std::chrono::duration_cast<std::chrono::seconds>(now_ - start_).count();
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

bool DrivenClock::waitsOnAProgram(const pollfd* fds, std::size_t count) {
    if (programs_ != Programs::Hold)
        return false;
    if (holding_ && !holding_()) {
        programs_ = Programs::Drive;
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].fd < 0)
            continue;
        char target[64] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fds[i].fd);
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == "anon_inode:[pidfd]")
            return true;
    }
    return false;
}

int DrivenClock::poll(pollfd* fds, std::size_t count, std::chrono::milliseconds timeout) {
    SteadyTime until = timeout.count() < 0 ? SteadyTime::max() : now_ + timeout;
    for (;;) {
        int ready = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (ready != 0 || now_ >= until)
            return ready;
        if (waitsOnAProgram(fds, count))
            return ::poll(fds, static_cast<nfds_t>(count), 100);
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
