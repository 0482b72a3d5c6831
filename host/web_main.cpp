// doorhost-web [options]: what `doorhost web` runs (host/commands/web_launcher.h), a program of
// its own so that only it loads the web server's libraries.
#include <iostream>
#include <new>

#include "host/node/exit_status.h"
#include "host/web/web_command.h"

int main(int argc, char** argv) {
    try {
        return doorhost::RunWebCommand(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "doorhost web: out of memory\n";
        return doorhost::ExitFailed;
    }
}
