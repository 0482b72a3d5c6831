// doorhost web --config FILE [--listen ADDRESS] [--port N] | --hash-password
#pragma once

#include <iosfwd>

namespace doorhost {

// argv[0] is "web". Runs until SIGTERM or SIGINT; the exit status.
int RunWebCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
