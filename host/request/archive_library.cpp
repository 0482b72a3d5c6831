#include "host/request/archive_library.h"

#include <dlfcn.h>

namespace doorhost {
namespace {

template <typename Function>
void Bind(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr && missing.empty())
        missing = name;
}

struct Loaded {
    std::optional<ArchiveLibrary> library;
    std::string why;
};

}  // namespace

std::optional<ArchiveLibrary> LoadArchiveLibrary(const char* name, std::string& why) {
    // Never closed: readers of any thread may hold its functions until the process ends.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : std::string(name) + ": cannot be loaded";
        return std::nullopt;
    }
    ArchiveLibrary library;
    std::string missing;
#define DOORHOST_ARCHIVE_BIND(function) \
    Bind(handle, "archive_" #function, library.function, missing);
    DOORHOST_ARCHIVE_FUNCTIONS(DOORHOST_ARCHIVE_BIND)
#undef DOORHOST_ARCHIVE_BIND
    if (!missing.empty()) {
        why = std::string(name) + ": no " + missing + " in it";
        ::dlclose(handle);
        return std::nullopt;
    }
    return library;
}

const ArchiveLibrary* LoadedArchiveLibrary(std::string& why) {
    static const Loaded loaded = [] {
        Loaded out;
        out.library = LoadArchiveLibrary(ArchiveLibraryName, out.why);
        return out;
    }();
    if (!loaded.library)
        why = loaded.why;
    return loaded.library ? &*loaded.library : nullptr;
}

}  // namespace doorhost
