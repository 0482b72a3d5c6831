// The Enter prompt and the small queries on the caller's record, the host's table and the BIOS.
#pragma once

#include <cstdint>

// 1 when the caller's terminal takes ANSI sequences.
std::uint8_t ansiCapable();
// Shows the Enter prompt and waits for Enter. Row 0 shows nothing, -1 starts a new line, any
// other row is where an ANSI terminal shows it (a plain one gets a new line).
void pressEnter(std::int16_t row);
// Lines of the caller's screen: the record's screen length, at most the local screen's rows
// minus one (never less than 24).
std::uint16_t screenRows();
// 1 when Scroll Lock, Num Lock, Caps Lock and Insert are all on.
std::uint8_t allTogglesOn();
// The last record of the host's table whose number is `value`, else the first with the greatest
// non-negative number below it, else -1.
std::int16_t findEntryAtOrBelow(std::uint16_t value);
