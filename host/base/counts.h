// Counts in the words a caller and a sysop read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorhost {

// "1 file", "3 files": `n` and the noun that goes with it.
std::string Counted(std::uint64_t n, std::string_view one, std::string_view many);

// "1 file", "3 files"
std::string FileCount(std::uint64_t n);

// "1,234,567"
std::string GroupDigits(std::uint64_t value);
// The same for a number in text; text that is not all digits is left as it is.
std::string GroupDigits(std::string_view digits);

}  // namespace doorhost
