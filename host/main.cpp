// doorhost [options] MODULE [module arguments...]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string_view>

#include "host/command_line.h"
#include "host/door_run.h"
#include "host/exit_status.h"
#include "host/ledger/report_command.h"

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
    if (argc > 1 && std::string_view(argv[1]) == "report")
        return doorhost::RunReportCommand(argc - 1, argv + 1, std::cout, std::cerr);
    doorhost::Settings settings;
    int status = doorhost::ParseCommandLine(argc, argv, settings, std::cout, std::cerr);
    if (status >= 0)
        return status;
    return doorhost::RunDoor(settings, std::cerr);
}
