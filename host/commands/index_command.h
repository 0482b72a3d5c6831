// `doorhost index --config FILE`: brings the index of the areas' names up to date, so that the
// next session answers from it without reading a directory.
#pragma once

#include <ostream>

namespace doorhost {

// `argv` starts at "index". Returns the exit status.
int RunIndexCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
