// doorhost's subcommands, one row each: what main dispatches on, what the door's --help names
// at its foot, and what the manual page test asks each for.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace doorhost {

struct Subcommand {
    std::string_view name;      // argv[1]; empty for the door itself
    std::string_view synopsis;  // its line at the foot of the door's --help
    // argv[0] is the name (the program's for the door). Returns the exit status.
    int (*run)(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
};

std::span<const Subcommand> Subcommands();

// The row that argv[1] names; the door's when it names none.
const Subcommand& SubcommandOf(int argc, const char* const* argv);

// The synopses of the subcommands but the door, a line each.
std::string SubcommandsHelp();

}  // namespace doorhost
