#include "tests/door_session.h"

#include "module/runtime/entries.h"

namespace testhost {

DoorSession RunDoor(std::vector<std::string> arguments) {
    DoorSession session{std::move(arguments)};
    std::vector<char*> argv;
    for (std::string& argument : session.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ModuleInit();
    session.result = ModuleMain(static_cast<std::int16_t>(session.arguments.size()), argv.data());
    ModuleExit();
    return session;
}

}  // namespace testhost
