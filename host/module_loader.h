// Loading a module image: dlopen, the exported ModuleHeader, and the checks that refuse a
// file that is not an image of this kit.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "module/runtime/module_header.h"

namespace doorhost {

// The host's word in the header's signature field once it has taken the image.
inline constexpr std::uint16_t HostSignatureWord = 'D' | ('H' << 8);

// One line saying why the image was refused.
class BadImage : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where an installed doorhost keeps its modules, from the directory it runs from.
inline constexpr const char* InstalledModuleDir = "../lib/filereq";

// Whether doorhost's MODULE argument is the name of an installed module rather than a path: a
// name with a slash or ending in ".so" is a path.
bool IsModuleName(const std::string& given);

// The installed module `name`: NAME.so in InstalledModuleDir beside doorhost's `executable`.
std::filesystem::path InstalledModule(const std::string& name,
                                      const std::filesystem::path& executable);

class ModuleImage {
  public:
    // Throws BadImage.
    explicit ModuleImage(const std::filesystem::path& file);
    ~ModuleImage();
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    ModuleHeaderLayout& header() { return *header_; }

  private:
    void* handle_ = nullptr;
    ModuleHeaderLayout* header_ = nullptr;
};

}  // namespace doorhost
