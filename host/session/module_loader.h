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
