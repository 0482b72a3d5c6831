// libsodium, loaded when a batch link is first made or looked up rather than linked: a session
// makes one only with [web] url set, and would otherwise map and bind it at every start.
#pragma once

#include <sodium.h>

namespace doorhost {

inline constexpr const char* SodiumLibraryName = "libsodium.so.23";

// What batch links call, each by its own name.
#define DOORHOST_SODIUM_FUNCTIONS(X) \
    X(sodium_init)                   \
    X(crypto_generichash)            \
    X(randombytes_buf)               \
    X(sodium_bin2hex)                \
    X(sodium_bin2base64)             \
    X(sodium_memcmp)

struct SodiumLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member's name, no expression.
#define DOORHOST_SODIUM_MEMBER(name) decltype(&::name) name = nullptr;
    DOORHOST_SODIUM_FUNCTIONS(DOORHOST_SODIUM_MEMBER)
#undef DOORHOST_SODIUM_MEMBER
};

// SodiumLibraryName, loaded and started (sodium_init) at the first call and kept; throws
// std::runtime_error, at every call, when it cannot be.
const SodiumLibrary& Sodium();

}  // namespace doorhost
