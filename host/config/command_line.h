// doorhost's command line (CLI11), over the configuration file it names.
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "host/config/settings.h"

namespace CLI {
class App;
}

namespace doorhost {

inline constexpr const char* DoorhostVersion = "doorhost 1.0.0 (module kit 201)";

// Fills `settings` from the options and the configuration file. Returns -1 to go on, or the
// status to exit with after --help, --version or an error (already written to out or err).
// --help names the other subcommands with `subcommands`, a line each.
int ParseCommandLine(int argc, const char* const* argv, std::string_view subcommands,
                     Settings& settings, std::ostream& out, std::ostream& err);

// Parses a command line of doorhost or one of its subcommands: nullopt to go on, or the status
// to exit with after --help (0) or a mistake (2), already written to `out` or `err`.
std::optional<int> ParseOrStatus(CLI::App& app, int argc, const char* const* argv,
                                 std::ostream& out, std::ostream& err);

}  // namespace doorhost
