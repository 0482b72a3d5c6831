// doorhost [options] MODULE [module arguments...], or one of the subcommands
// (host/commands/subcommands.cpp) by its name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "host/commands/subcommands.h"
#include "host/node/exit_status.h"

namespace {

// A BBS may start the door with 0, 1 or 2 closed: the next open would take that number, and
// the caller's screen would go into the node log, or the log lines into the lock file. On
// /dev/null a closed input reads as a hang-up and output goes nowhere.
bool OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Those below fd are open by now, so the lowest free number is fd itself.
        if (::open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardDescriptors()) {
        std::cerr << "doorhost: cannot open /dev/null for a closed standard descriptor\n";
        return doorhost::ExitFailed;
    }
    // Inside the door the services end the session on std::bad_alloc; outside it, the node
    // ends with one line rather than std::terminate.
    try {
        const doorhost::Subcommand& subcommand = doorhost::SubcommandOf(argc, argv);
        // A subcommand's command line starts at its name, the door's at the program's.
        int skip = subcommand.name.empty() ? 0 : 1;
        return subcommand.run(argc - skip, argv + skip, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "doorhost: out of memory\n";
        return doorhost::ExitFailed;
    }
}
