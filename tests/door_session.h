// Runs the door's three entries with the test host, as a host would for one caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct DoorSession {
    std::vector<std::string> arguments;  // changed in place by the door, as on the host
    std::int16_t result = 0;
};

// The start-up and exit tables mark what they ran; a test that walks them again in the same
// process starts them afresh.
void RearmTables();

// ModuleInit, ModuleMain with `arguments`, ModuleExit.
DoorSession RunDoor(std::vector<std::string> arguments);

}  // namespace testhost
