#include "tests/door_session.h"

#include "module/runtime/entries.h"
#include "module/runtime/static_calls.h"

namespace testhost {

void RearmTables() {
    for (StaticCall* call = StartupTable; call != StartupTableEnd; ++call)
        call->kind = StaticCallFar;
    for (StaticCall* call = ExitTable; call != ExitTableEnd; ++call) call->kind = StaticCallFar;
}

DoorSession RunDoor(std::vector<std::string> arguments) {
    DoorSession session{std::move(arguments)};
    std::vector<char*> argv;
    for (std::string& argument : session.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    RearmTables();
    ModuleInit();
    session.result = ModuleMain(static_cast<std::int16_t>(session.arguments.size()), argv.data());
    ModuleExit();
    return session;
}

}  // namespace testhost
