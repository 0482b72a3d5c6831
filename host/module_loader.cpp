#include "host/module_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace doorhost {
namespace fs = std::filesystem;

ModuleImage::ModuleImage(const fs::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    if (!fs::exists(file, ec))
        throw BadImage(name + ": no such file");
    if (!fs::is_regular_file(file, ec))
        throw BadImage(name + ": not a file");
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(magic, sizeof magic) || std::string(magic, 4) !=
                                             "\x7f"
                                             "ELF")
        throw BadImage(name + ": not a module image (not a shared object)");

    // A path without a slash would make dlopen search the library path.
    fs::path absolute = fs::absolute(file, ec);
    handle_ = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        throw BadImage(name + ": cannot be loaded: " + (why ? why : "unknown error"));
    }
    try {
        header_ = static_cast<ModuleHeaderLayout*>(::dlsym(handle_, ModuleHeaderSymbol));
        if (header_ == nullptr)
            throw BadImage(name + ": not a module image (no " + ModuleHeaderSymbol + ")");
        if (header_->signature != ModuleSignature) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "0x%04X", header_->signature);
            throw BadImage(name + ": not a module image (signature " + shown + ", not \"QV\")");
        }
        if (header_->kitVersion != ModuleKitVersion)
            throw BadImage(name + ": built for kit version " + std::to_string(header_->kitVersion) +
                           "; this host runs kit version " + std::to_string(ModuleKitVersion));
        if (header_->initEntry == nullptr || header_->mainEntry == nullptr ||
            header_->exitEntry == nullptr || header_->serviceTable == nullptr ||
            header_->hostVars == nullptr)
            throw BadImage(name + ": a module image with a missing entry or table");
    } catch (...) {
        ::dlclose(handle_);
        throw;
    }
}

ModuleImage::~ModuleImage() {
    ::dlclose(handle_);
}

}  // namespace doorhost
