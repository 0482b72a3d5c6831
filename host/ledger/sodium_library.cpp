/*
 * Loads libsodium at run time on first use, binds the listed functions, starts the library and
 * keeps the outcome, good or bad, for the rest of the process.
 */
#include "host/ledger/sodium_library.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "host/base/shared_library.h"

namespace doorhost {
namespace {

// Either library is set, or why says what failed.
struct Loaded {
    std::optional<SodiumLibrary> library;
    std::string why;
};

Loaded Load() {
    Loaded out;
    SharedLibrary shared = SharedLibrary::open(SodiumLibraryName, out.why);
    if (!shared.loaded())
        return out;
    SodiumLibrary library;
// Expands to one bind per listed function, pairing its name as text with the member of that name.
#define DOORHOST_SODIUM_BIND(function) shared.bind(#function, library.function);
    DOORHOST_SODIUM_FUNCTIONS(DOORHOST_SODIUM_BIND)
#undef DOORHOST_SODIUM_BIND
    if (!shared.keep(SodiumLibraryName, out.why))
        return out;
    // Thread-safe and idempotent; it fails only without a source of randomness.
    if (library.sodium_init() < 0) {
        out.why = "libsodium cannot start (no source of randomness)";
        return out;
    }
    out.library = library;
    return out;
}

}  // namespace

const SodiumLibrary& Sodium() {
    // Runs Load() once, even with several threads; a failure is kept too, so later calls throw the
    // same text without trying again.
    static const Loaded loaded = Load();
    if (!loaded.library)
        throw std::runtime_error(loaded.why);
    return *loaded.library;
}

}  // namespace doorhost
