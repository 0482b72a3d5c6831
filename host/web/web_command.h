// doorhost web --config FILE [--listen ADDRESS] [--port N] | --hash-password: the main of
// doorhost-web, the program `doorhost web` runs (host/commands/web_launcher.h).
#pragma once

#include <iosfwd>

namespace doorhost {

// argv[0] is the program's. Runs until SIGTERM or SIGINT; the exit status.
int RunWebCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
