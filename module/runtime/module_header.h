// The one header shared by the door and any host that loads it: the layout of the image's header,
// its host variable block, and the C signature of every host service the door calls.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Host variables ---------------------------------------------------------------------------

// The caller's record is a byte block owned by the host; the door reads two 16-bit fields of it.
inline constexpr std::size_t UserRecordSize = 0x400;
inline constexpr std::size_t UserRecordScreenLength = 0x232;
inline constexpr std::size_t UserRecordTerminalFlags = 0x260;
inline constexpr std::uint16_t TerminalFlagsAnsi = 0x6002;  // any of these bits: ANSI terminal

// Records of the host's table are 28 bytes; the door reads only their leading 16-bit number.
inline constexpr std::size_t HostRecordSize = 28;

struct HostVars {
    std::uint8_t* CurrentUser;        // UserRecord of the caller
    const std::uint8_t* recordTable;  // recordCount records of HostRecordSize bytes
    std::int16_t recordCount;
    std::int16_t NodeNumber;
    const char* SystemPath;  // ends in a directory separator

    // The host's own fields. A PC host's BIOS data area has these; natively the host hands them
    // over here and the image's platform layer answers from them.
    std::uint8_t biosKeyboardFlags;       // toggles at 0040:0017, 0 without a local keyboard
    std::uint8_t biosScreenRowsMinusOne;  // 0040:0084
};

// ---- Module header ----------------------------------------------------------------------------

inline constexpr std::uint16_t ModuleSignature = 'Q' | ('V' << 8);  // the bytes "QV"
inline constexpr std::uint16_t ModuleKitVersion = 201;
inline constexpr std::size_t HostServiceCount = 256;
// Every entry of the image's service table holds this until the host fills it.
inline constexpr std::uintptr_t HostServiceUnfilled = 0x87654321u;

using ModuleVoidEntry = void (*)();
using ModuleMainEntry = std::int16_t (*)(std::int16_t argc, char** argv);

struct ModuleHeaderLayout {
    ModuleVoidEntry exitEntry;
    ModuleVoidEntry initEntry;
    std::uint16_t signature;  // "QV" in the image; the host writes its own word here
    ModuleMainEntry mainEntry;
    std::uintptr_t* serviceTable;  // HostServiceCount addresses, service 0 first
    HostVars* hostVars;
    std::uint16_t kitVersion;
};

static_assert(offsetof(ModuleHeaderLayout, exitEntry) == 0);
static_assert(offsetof(ModuleHeaderLayout, initEntry) == sizeof(void*));
static_assert(offsetof(ModuleHeaderLayout, signature) == 2 * sizeof(void*));
static_assert(offsetof(ModuleHeaderLayout, mainEntry) == 3 * sizeof(void*));
static_assert(offsetof(ModuleHeaderLayout, serviceTable) == 4 * sizeof(void*));
static_assert(offsetof(ModuleHeaderLayout, hostVars) == 5 * sizeof(void*));
static_assert(offsetof(ModuleHeaderLayout, kitVersion) == 6 * sizeof(void*));

// The exported symbol a host looks up.
inline constexpr const char* ModuleHeaderSymbol = "ModuleHeader";

// ---- Host services ----------------------------------------------------------------------------
// Numbers and sizes are 16-bit, characters arrive sign-extended to 16 bits, texts are C strings.

// Register block of service 52 (int86): only interrupt 0x10, AH 3, BH 0 is asked for.
struct HostRegisters {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
    std::uint16_t si, di, cflag, flags;
};

enum HostServiceNumber : std::uint8_t {
    HostServiceLongShiftRight = 8,
    HostServicePrintf = 27,
    HostServiceSprintf = 31,
    HostServiceVsprintf = 32,
    HostServiceVsnprintf = 33,  // bounded formatting; the door uses it wherever it formats
    HostServiceIsWordChar = 40,
    HostServiceToUpper = 50,
    HostServiceToLower = 51,
    HostServiceInt86 = 52,
    HostServiceUnlink = 63,
    HostServiceFree = 79,
    HostServiceMalloc = 80,
    HostServiceRealloc = 81,
    HostServiceAbs = 85,
    HostServiceMemcpy = 87,
    HostServiceMemmove = 88,
    HostServiceStrcpy = 89,
    HostServiceStrcat = 91,
    HostServiceStrnicmp = 93,
    HostServiceStrchr = 97,
    HostServiceMemset = 104,
    HostServiceStrlen = 105,
    HostServiceStrncmp = 106,
    HostServiceCompare = 108,
    HostServiceStrupr = 112,
    HostServiceTime = 118,
    HostServiceFormat = 128,
    HostServiceBoxAttribute = 130,
    HostServiceMenuFunction = 131,
    HostServiceWaitKeys = 133,
    HostServicePollKey = 179,
    HostServiceKeyTest = 187,
    HostServiceKeyTaken = 211,
};

// Menu functions of service 131.
inline constexpr std::int16_t HostMenuDownload = 32;
inline constexpr std::int16_t HostMenuUpload = 33;

using HostLongShiftRightFn = std::uint32_t (*)(std::uint32_t value, std::int16_t count);
using HostPrintfFn = std::int16_t (*)(const char* format, ...);
using HostSprintfFn = std::int16_t (*)(char* dst, const char* format, ...);
using HostVsprintfFn = std::int16_t (*)(char* dst, const char* format, std::va_list args);
using HostVsnprintfFn = std::int16_t (*)(char* dst, std::uint16_t size, const char* format,
                                         std::va_list args);
using HostCharTestFn = std::int16_t (*)(std::int16_t c);  // 40: nonzero for a word character
using HostCharMapFn = std::int16_t (*)(std::int16_t c);   // 50 toupper, 51 tolower
using HostInt86Fn = std::int16_t (*)(std::int16_t interrupt, HostRegisters* in, HostRegisters* out);
using HostUnlinkFn = std::int16_t (*)(const char* path);
using HostFreeFn = void (*)(void* block);
using HostMallocFn = void* (*)(std::uint16_t size);
using HostReallocFn = void* (*)(void* block, std::uint16_t size);
using HostAbsFn = std::int16_t (*)(std::int16_t value);
using HostMemcpyFn = void* (*)(void* dst, const void* src, std::uint16_t count);  // 87, 88
using HostStrcpyFn = char* (*)(char* dst, const char* src);                       // 89, 91
using HostStrnicmpFn = std::int16_t (*)(const char* a, const char* b,
                                        std::uint16_t count);  // 93, 106
using HostStrchrFn = char* (*)(const char* s, std::int16_t c);
using HostMemsetFn = void* (*)(void* dst, std::int16_t c, std::uint16_t count);
using HostStrlenFn = std::uint16_t (*)(const char* s);
using HostCompareFn = std::int16_t (*)(const char* a, const char* b);  // 108: 0 when equal
using HostStruprFn = char* (*)(char* s);
using HostTimeFn = std::int32_t (*)(std::int32_t* seconds);
using HostFormatFn = char* (*)(const char* format, ...);  // text in a host-owned buffer
using HostBoxAttributeFn = void (*)(std::int16_t attribute);
using HostMenuFunctionFn = std::int16_t (*)(std::int16_t function, const char* parameters);
using HostWaitKeysFn = std::int16_t (*)(const char* keys);  // one of keys
using HostPollKeyFn = std::int16_t (*)();                   // a character, 0 for none
using HostKeyTestFn = std::uint8_t (*)();                   // 1: the character needs decoding
using HostKeyTakenFn = void (*)();
