// doorhost check --config FILE [--system-dir DIR] [--log-file FILE] [--ledger FILE]
//                [MODULE [ARGUMENTS...]]
// Reads the configuration as a session would and says, one line each, what it found and what
// a session could not use.
#pragma once

#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace doorhost {

// What the check takes from outside the configuration.
struct CheckEnvironment {
    std::time_t now = 0;               // the lists' ages are counted to this
    std::string path;                  // PATH, where the transfer programs are looked for
    std::filesystem::path executable;  // doorhost's own file, beside which an installed module is
};

// argv[0] is "check". Status 0 when a session could use all it found, 2 otherwise.
int RunCheckCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int RunCheckCommand(int argc, const char* const* argv, const CheckEnvironment& environment,
                    std::ostream& out, std::ostream& err);

}  // namespace doorhost
