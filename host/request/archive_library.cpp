#include "host/request/archive_library.h"

#include "host/base/shared_library.h"

namespace doorhost {
namespace {

struct Loaded {
    std::optional<ArchiveLibrary> library;
    std::string why;
};

}  // namespace

std::optional<ArchiveLibrary> LoadArchiveLibrary(const char* name, std::string& why) {
    SharedLibrary shared = SharedLibrary::open(name, why);
    if (!shared.loaded())
        return std::nullopt;
    ArchiveLibrary library;
#define DOORHOST_ARCHIVE_BIND(function) shared.bind("archive_" #function, library.function);
    DOORHOST_ARCHIVE_FUNCTIONS(DOORHOST_ARCHIVE_BIND)
#undef DOORHOST_ARCHIVE_BIND
    if (!shared.keep(name, why))
        return std::nullopt;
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
