#include "module/runtime/entries.h"

#include <csetjmp>

#include "module/app/main.h"
#include "module/runtime/host_services.h"
#include "module/runtime/static_calls.h"
#include "platform/bios.h"

namespace {

// The return path: setjmp in RunDoorMain, longjmp from ReturnToHost. longjmp is well defined
// here because the door releases what it owns before it returns, so the frames it abandons hold
// no object with a non-trivial destructor.
std::jmp_buf savedStack;
volatile std::int16_t returnedWith = 0;
bool running = false;

}  // namespace

std::int16_t RunDoorMain(DoorMainFunction function, std::int16_t argc, char** argv) {
    running = true;
    std::int16_t result = 0;
    if (setjmp(savedStack) == 0) {
        function(argc, argv);
    } else {
        result = returnedWith;
    }
    running = false;
    return result;
}

bool InsideDoorMain() {
    return running;
}

void ReturnToHost() {
    returnedWith = 0;
    std::longjmp(savedStack, 1);
}

void ReturnToHostWithError() {
    returnedWith = -1;
    std::longjmp(savedStack, 1);
}

extern "C" {

void ModuleInit() {
    platform::SetBiosData(HostVariables.biosKeyboardFlags, HostVariables.biosScreenRowsMinusOne);
    RunStartupCalls(StartupTable, StartupTableEnd);
    RunStartupHooks(StartupHooks, StartupHooksEnd);
}

std::int16_t ModuleMain(std::int16_t argc, char** argv) {
    return RunDoorMain(filereq::main, argc, argv);
}

void ModuleExit() {
    RunExitCalls(ExitTable, ExitTableEnd);
    RunExitHooks(ExitHooks, ExitHooksEnd);
}

}  // extern "C"
