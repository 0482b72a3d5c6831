// `doorhost lists --config FILE`: writes the file lists the configuration's [lists] names.
#pragma once

#include <ostream>

namespace doorhost {

// `argv` starts at "lists". Returns the exit status.
int RunListsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
