// File-name patterns with * and ?, compared without regard to case, as DOS callers write them.
#pragma once

#include <string_view>

namespace doorhost {

bool HasWildcards(std::string_view pattern);
// True when `name` matches `pattern` as a whole; * matches any run, ? one character.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace doorhost
