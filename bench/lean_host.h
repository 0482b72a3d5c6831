// For benchmarks: the test host's table with the hot services swapped for plain calls, as a real
// host's are. The recording test host's bookkeeping would otherwise cost more than the door's
// own work. Output goes nowhere; everything else stays the test host's.
#pragma once

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "module/runtime/host_services.h"
#include "tests/test_host.h"

namespace bench {

namespace plain {
inline std::uint32_t ShiftRight(std::uint32_t value, std::int16_t count) {
    return value >> count;
}
inline std::int16_t ToUpper(std::int16_t c) {
    return static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(c)));
}
inline std::uint16_t Strlen(const char* s) {
    std::size_t n = std::strlen(s);
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}
inline void* Malloc(std::uint16_t size) {
    return std::malloc(size == 0 ? 1 : size);
}
inline void* Realloc(void* block, std::uint16_t size) {
    return std::realloc(block, size == 0 ? 1 : size);
}
inline void Free(void* block) {
    std::free(block);
}
inline void* Memcpy(void* dst, const void* src, std::uint16_t count) {
    return std::memcpy(dst, src, count);
}
inline char* Strcpy(char* dst, const char* src) {
    // The door's own strcpy: the door sizes the buffer.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    return std::strcpy(dst, src);
}
inline std::int16_t Strncmp(const char* a, const char* b, std::uint16_t count) {
    return static_cast<std::int16_t>(std::strncmp(a, b, count));
}
inline std::int16_t Strnicmp(const char* a, const char* b, std::uint16_t count) {
    return static_cast<std::int16_t>(::strncasecmp(a, b, count));
}
inline void* Memmove(void* dst, const void* src, std::uint16_t count) {
    return std::memmove(dst, src, count);
}
inline std::int16_t Print(const char*, ...) {
    return 0;
}
}  // namespace plain

struct LeanHost {
    testhost::TestHost host;

    LeanHost() {
        put(HostServiceLongShiftRight, &plain::ShiftRight);
        put(HostServiceToUpper, &plain::ToUpper);
        put(HostServiceStrlen, &plain::Strlen);
        put(HostServiceMalloc, &plain::Malloc);
        put(HostServiceRealloc, &plain::Realloc);
        put(HostServiceFree, &plain::Free);
        put(HostServiceMemcpy, &plain::Memcpy);
        put(HostServiceMemmove, &plain::Memmove);
        put(HostServiceStrcpy, &plain::Strcpy);
        put(HostServiceStrncmp, &plain::Strncmp);
        put(HostServiceStrnicmp, &plain::Strnicmp);
        put(HostServicePrintf, &plain::Print);
    }

    template <typename Fn>
    static void put(HostServiceNumber number, Fn fn) {
        HostServiceTable[number] = reinterpret_cast<std::uintptr_t>(fn);
    }
};

}  // namespace bench
