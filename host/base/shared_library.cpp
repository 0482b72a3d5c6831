#include "host/base/shared_library.h"

#include <dlfcn.h>

namespace doorhost {

SharedLibrary SharedLibrary::open(const char* name, std::string& why) {
    SharedLibrary library;
    library.handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : std::string(name) + ": cannot be loaded";
    }
    return library;
}

void* SharedLibrary::find(const char* symbol) const {
    return handle_ != nullptr ? ::dlsym(handle_, symbol) : nullptr;
}

bool SharedLibrary::keep(const char* name, std::string& why) {
    if (handle_ == nullptr)
        return false;
    if (missing_.empty())
        return true;
    why = std::string(name) + ": no " + missing_ + " in it";
    ::dlclose(handle_);
    handle_ = nullptr;
    return false;
}

}  // namespace doorhost
