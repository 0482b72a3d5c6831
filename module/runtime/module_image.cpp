// What a host finds in the image: the header, the service table it fills and the variable block.
#include <array>

#include "module/runtime/entries.h"
#include "module/runtime/host_services.h"

namespace {
constexpr std::uint16_t HostVarsMarker = 0xABCD;  // the host overwrites every field
}

extern "C" {

// clang-format off
constinit std::uintptr_t HostServiceTable[HostServiceCount] = {
#define FILEREQ_U8 HostServiceUnfilled, HostServiceUnfilled, HostServiceUnfilled, \
                   HostServiceUnfilled, HostServiceUnfilled, HostServiceUnfilled, \
                   HostServiceUnfilled, HostServiceUnfilled
#define FILEREQ_U64 FILEREQ_U8, FILEREQ_U8, FILEREQ_U8, FILEREQ_U8, \
                    FILEREQ_U8, FILEREQ_U8, FILEREQ_U8, FILEREQ_U8
    FILEREQ_U64, FILEREQ_U64, FILEREQ_U64, FILEREQ_U64,
#undef FILEREQ_U64
#undef FILEREQ_U8
};
// clang-format on

constinit HostVars HostVariables = {
    nullptr,
    nullptr,
    static_cast<std::int16_t>(HostVarsMarker),
    static_cast<std::int16_t>(HostVarsMarker),
    nullptr,
    0,
    24,
};

__attribute__((visibility("default"))) constinit ModuleHeaderLayout ModuleHeader = {
    ModuleExit,       ModuleInit,     ModuleSignature,  ModuleMain,
    HostServiceTable, &HostVariables, ModuleKitVersion,
};

}  // extern "C"
