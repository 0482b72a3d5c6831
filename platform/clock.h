// The PC's clocks over POSIX: the BIOS tick counter (1193182/65536 Hz, about 18.2) and the sleep
// that waits for it. Everything reads time through one seam so that tests can drive it.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint64_t TickNumerator = 1193182;  // PIT input clock, Hz
inline constexpr std::uint64_t TickDenominator = 65536;  // ticks are one PIT wrap apart

// A source of time. Plain function pointers rather than a virtual interface: the image links no
// C++ runtime.
struct ClockSource {
    std::uint64_t (*monotonicNanos)(void* context);
    void (*sleepNanos)(void* context, std::uint64_t nanos);
    void* context;
};

// Null restores the real clock (CLOCK_MONOTONIC and nanosleep).
void SetClockSource(const ClockSource* source);

std::uint64_t MonotonicNanos();
void SleepNanos(std::uint64_t nanos);

// The 32-bit count at 0040:006C: ticks since the platform started counting.
std::uint32_t BiosTickCount();

// Nanoseconds since the clock started counting ticks, on the scale NanosOfTick uses.
std::uint64_t NanosSinceStart();

// Nanoseconds from the clock's start until tick number `tick` begins.
std::uint64_t NanosOfTick(std::uint64_t tick);

}  // namespace platform
