// The door's three entries and the early return to the host.
#pragma once

#include <cstdint>

#include "module/runtime/module_header.h"

extern "C" {
extern ModuleHeaderLayout ModuleHeader;
void ModuleInit();
std::int16_t ModuleMain(std::int16_t argc, char** argv);
void ModuleExit();
}

// Runs `function` as ModuleMain runs main: its result is dropped and 0 comes back, unless
// ReturnToHostWithError ends it. Not re-entrant.
using DoorMainFunction = int (*)(std::int16_t argc, char** argv);
std::int16_t RunDoorMain(DoorMainFunction function, std::int16_t argc, char** argv);

// End the current RunDoorMain from any depth with 0, or with -1. Nothing is unwound: no object
// with a destructor may be live in the frames between (the jump is a longjmp).
// True while RunDoorMain runs, so that a stand-in host knows whether it may end it.
bool InsideDoorMain();

[[noreturn]] void ReturnToHost();
[[noreturn]] void ReturnToHostWithError();
