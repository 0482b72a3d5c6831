// The text a door's printf-style service (services 27 and 128) makes of its format and
// arguments, before the output pipeline sees it: the host and the door's test host format
// alike, so a test host's screen is the caller's.
#pragma once

#include <cstdarg>
#include <string>

namespace doorhost {

// As vsnprintf would write it, whatever its length; empty when the format is bad.
std::string PrintfText(const char* format, std::va_list args);

}  // namespace doorhost
