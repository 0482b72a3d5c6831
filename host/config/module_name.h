// doorhost's MODULE argument: a path, or the name of a module installed beside doorhost.
#pragma once

#include <filesystem>
#include <string>

namespace doorhost {

// Where an installed doorhost keeps its modules, from the directory it runs from.
inline constexpr const char* InstalledModuleDir = "../lib/filereq";

// Whether doorhost's MODULE argument is the name of an installed module rather than a path: a
// name with a slash or ending in ".so" is a path.
bool IsModuleName(const std::string& given);

// The installed module `name`: NAME.so in InstalledModuleDir beside doorhost's `executable`.
std::filesystem::path InstalledModule(const std::string& name,
                                      const std::filesystem::path& executable);

}  // namespace doorhost
