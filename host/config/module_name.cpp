#include "host/config/module_name.h"

namespace doorhost {
namespace fs = std::filesystem;

bool IsModuleName(const std::string& given) {
    return given.find('/') == std::string::npos && !given.ends_with(".so");
}

fs::path InstalledModule(const std::string& name, const fs::path& executable) {
    return (executable.parent_path() / InstalledModuleDir).lexically_normal() / (name + ".so");
}

}  // namespace doorhost
