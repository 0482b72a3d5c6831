#include "module/files/wait_tick.h"

#include <cstdint>

#include "platform/clock.h"

void WaitTick() {
    std::uint32_t start = platform::BiosTickCount();
    std::uint64_t boundary = platform::NanosOfTick(std::uint64_t{start} + 2);
    // Asleep until the second boundary; asked again in case the clock woke us early.
    while (static_cast<std::uint32_t>(platform::BiosTickCount() - start) < 2) {
        std::uint64_t now = platform::NanosSinceStart();
        platform::SleepNanos(now < boundary ? boundary - now : 1000000);
    }
}
