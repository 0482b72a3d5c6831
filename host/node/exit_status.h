// The exit statuses of doorhost, as a BBS running it as a door sees them.
#pragma once

namespace doorhost {

enum ExitStatus : int {
    ExitNormal = 0,       // the caller left the door
    ExitFailed = 1,       // the session failed: a host error, or the door ended with an error
    ExitUsage = 2,        // bad command line or configuration
    ExitBadImage = 3,     // the module file is not a usable module image
    ExitHangUp = 4,       // the caller hung up
    ExitTimeOut = 5,      // no key within the inactivity time-out, or the time limit ran out
    ExitNodeBusy = 6,     // another session holds the node on this system directory
    ExitSignalBase = 128  // ended by signal N: 128 + N
};

inline constexpr const char* ExitStatusHelp =
    "Exit status:\n"
    "  0    the caller left the door\n"
    "  1    the session failed (a host error, or the door ended with an error)\n"
    "  2    bad command line or configuration\n"
    "  3    the module is not a usable module image\n"
    "  4    the caller hung up\n"
    "  5    inactivity time-out or time limit\n"
    "  6    the node is in use by another session on the same system directory\n"
    "  128+N  ended by signal N (SIGTERM, SIGINT, SIGQUIT)\n";

}  // namespace doorhost
