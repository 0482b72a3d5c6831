// The character sets that String's trimming and the screen's width counting use.
#pragma once

#include <cstdint>

// The blanks that trimming removes; a carriage return is not one of them.
extern const char WhitespaceSet[];
// The host's 14 in-band colour codes; they take no column on the caller's screen.
extern const char ColourCodeSet[];

// How many characters of `source` are colour codes, every occurrence counted.
std::uint16_t CountColourCodes(const char* source);
