// doorhost [options] MODULE [module arguments...]
// doorhost srif [options] SRIF-FILE
// doorhost check --config FILE [MODULE [module arguments...]]
// doorhost web --config FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string_view>

#include "host/check_command.h"
#include "host/config/command_line.h"
#include "host/door_run.h"
#include "host/lists_command.h"
#include "host/mailers/srif_command.h"
#include "host/node/exit_status.h"
#include "host/report_command.h"
#include "host/web_command.h"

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
        if (argc > 1 && std::string_view(argv[1]) == "lists")
            return doorhost::RunListsCommand(argc - 1, argv + 1, std::cout, std::cerr);
        if (argc > 1 && std::string_view(argv[1]) == "report")
            return doorhost::RunReportCommand(argc - 1, argv + 1, std::cout, std::cerr);
        if (argc > 1 && std::string_view(argv[1]) == "check")
            return doorhost::RunCheckCommand(argc - 1, argv + 1, std::cout, std::cerr);
        if (argc > 1 && std::string_view(argv[1]) == "web")
            return doorhost::RunWebCommand(argc - 1, argv + 1, std::cout, std::cerr);
        if (argc > 1 && std::string_view(argv[1]) == "srif")
            return doorhost::SrifCommand(argc - 1, argv + 1, std::cout, std::cerr);
        doorhost::Settings settings;
        int status = doorhost::ParseCommandLine(argc, argv, settings, std::cout, std::cerr);
        if (status >= 0)
            return status;
        return doorhost::RunDoor(settings, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "doorhost: out of memory\n";
        return doorhost::ExitFailed;
    }
}
