/*
 * Turns a monotonic nanosecond reading into BIOS ticks and back. Every reading and sleep goes
 * through the `current` source, and the tick functions measure from a shared epoch that the first
 * reading sets on the real clock. Changing the source resets that epoch, so tick values from
 * before and after do not compare.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

std::uint64_t RealMonotonicNanos(void*) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

void RealSleepNanos(void*, std::uint64_t nanos) {
    timespec left{static_cast<time_t>(nanos / 1000000000u), static_cast<long>(nanos % 1000000000u)};
    // nanosleep stores the unslept time back in `left`, so a signal does not lengthen the total
    // wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

constinit const ClockSource RealClock{RealMonotonicNanos, RealSleepNanos, nullptr};
constinit const ClockSource* current = &RealClock;
constinit std::uint64_t epochNanos = 0;  // the moment tick 0 began
constinit bool started = false;

std::uint64_t SinceEpoch() {
    std::uint64_t now = current->monotonicNanos(current->context);
    if (!started) {
        epochNanos = now;
        started = true;
    }
    return now - epochNanos;
}

}  // namespace

void SetClockSource(const ClockSource* source) {
    // A driven clock counts ticks from its own zero; the real one from its first reading.
    current = source ? source : &RealClock;
    epochNanos = 0;
    started = source != nullptr;
}

std::uint64_t MonotonicNanos() {
    return current->monotonicNanos(current->context);
}

void SleepNanos(std::uint64_t nanos) {
    current->sleepNanos(current->context, nanos);
}

std::uint64_t NanosSinceStart() {
    return SinceEpoch();
}

std::uint32_t BiosTickCount() {
    // nanos * 1193182 overflows 64 bits after about 4.3 hours; split the product.
    std::uint64_t nanos = SinceEpoch();
    // One second gives 1193182 / 65536, so 18 whole ticks.
    std::uint64_t seconds = nanos / 1000000000u;
    std::uint64_t rest = nanos % 1000000000u;
    std::uint64_t ticks =
        (seconds * TickNumerator + rest * TickNumerator / 1000000000u) / TickDenominator;
    return static_cast<std::uint32_t>(ticks);
}

// Rounding up makes BiosTickCount already show `tick` at the returned moment: tick 1 begins at
// 54925402 ns, and one nanosecond earlier the count is still 0.
std::uint64_t NanosOfTick(std::uint64_t tick) {
    // ceil(tick * 65536 * 1e9 / 1193182), split to stay within 64 bits.
    std::uint64_t pit = tick * TickDenominator;
    std::uint64_t whole = pit / TickNumerator;
    std::uint64_t rest = pit % TickNumerator;
    return whole * 1000000000u + (rest * 1000000000u + TickNumerator - 1) / TickNumerator;
}

}  // namespace platform
