// doorhost [options] MODULE [module arguments...]
#include <iostream>

#include "host/command_line.h"
#include "host/door_run.h"

int main(int argc, char** argv) {
    doorhost::Settings settings;
    int status = doorhost::ParseCommandLine(argc, argv, settings, std::cout, std::cerr);
    if (status >= 0)
        return status;
    return doorhost::RunDoor(settings, std::cerr);
}
