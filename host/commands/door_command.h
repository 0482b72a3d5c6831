// One run of doorhost: load the image, connect the caller, fill the service table and the
// host variables, call init, main and exit.
#pragma once

#include <iosfwd>

#include "host/config/settings.h"

namespace doorhost {

// The exit status of the session; one line on `err` for what keeps it from starting.
int RunDoor(const Settings& settings, std::ostream& err);

// `doorhost [options] MODULE [module arguments...]`: the settings of the command line, then
// the door run with them.
int RunDoorCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace doorhost
