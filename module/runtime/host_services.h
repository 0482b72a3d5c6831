// Typed calls of the host's services. Entry k of HostServiceTable holds the address of the host's
// routine for service k; each call here casts it to the service's C signature and passes the
// result back unchanged.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "module/runtime/module_header.h"

extern "C" {
// Indexed by HostServiceNumber. The calls below do not test for HostServiceUnfilled, so the host
// must have filled an entry before the door calls through it.
extern std::uintptr_t HostServiceTable[HostServiceCount];
// The block that ModuleHeader.hostVars points to; the host writes its values here.
extern HostVars HostVariables;
}

// The compiler cannot check that Fn suits the number, so each wrapper must pair them correctly:
// number 80 goes with HostMallocFn, for example. A wrong pair still compiles but calls the routine
// with the wrong signature.
template <typename Fn>
inline Fn HostEntry(HostServiceNumber number) {
    return reinterpret_cast<Fn>(HostServiceTable[number]);
}

inline std::uint32_t HostLongShiftRight(std::uint32_t value, std::int16_t count) {
    return HostEntry<HostLongShiftRightFn>(HostServiceLongShiftRight)(value, count);
}
// Arguments are taken by value, so arrays decay to pointers, and then pass through the C ellipsis,
// where char and short become int and float becomes double. They must match the format, as nothing
// here checks them.
template <typename... Args>
inline std::int16_t HostPrintf(const char* format, Args... args) {
    return HostEntry<HostPrintfFn>(HostServicePrintf)(format, args...);
}
// No size is passed, so dst must have room for the whole text; HostVsnprintf is the bounded form.
template <typename... Args>
inline std::int16_t HostSprintf(char* dst, const char* format, Args... args) {
    return HostEntry<HostSprintfFn>(HostServiceSprintf)(dst, format, args...);
}
// The service may consume args, so the caller must not read from it afterwards, only end it with
// va_end.
inline std::int16_t HostVsprintf(char* dst, const char* format, std::va_list args) {
    return HostEntry<HostVsprintfFn>(HostServiceVsprintf)(dst, format, args);
}
// A size above 65535 wraps on its way into the 16-bit parameter: 65536 would arrive as 0.
inline std::int16_t HostVsnprintf(char* dst, std::uint16_t size, const char* format,
                                  std::va_list args) {
    return HostEntry<HostVsnprintfFn>(HostServiceVsnprintf)(dst, size, format, args);
}
// Pass a plain char through HostChar first, so that it arrives sign-extended.
inline std::int16_t HostIsWordChar(std::int16_t c) {
    return HostEntry<HostCharTestFn>(HostServiceIsWordChar)(c);
}
inline std::int16_t HostToUpper(std::int16_t c) {
    return HostEntry<HostCharMapFn>(HostServiceToUpper)(c);
}
inline std::int16_t HostToLower(std::int16_t c) {
    return HostEntry<HostCharMapFn>(HostServiceToLower)(c);
}
inline std::int16_t HostInt86(std::int16_t interrupt, HostRegisters* in, HostRegisters* out) {
    return HostEntry<HostInt86Fn>(HostServiceInt86)(interrupt, in, out);
}
inline std::int16_t HostUnlink(const char* path) {
    return HostEntry<HostUnlinkFn>(HostServiceUnlink)(path);
}
// The class-level operator delete of FILEREQ_HOST_HEAP_OBJECT ends here, so such objects must have
// come from HostMalloc.
inline void HostFree(void* block) {
    HostEntry<HostFreeFn>(HostServiceFree)(block);
}
// The size has 16 bits, which is why operator new in FILEREQ_HOST_HEAP_OBJECT turns down anything
// above 0xFFFF before narrowing it: 0x10000 would become a request for 0 bytes.
inline void* HostMalloc(std::uint16_t size) {
    return HostEntry<HostMallocFn>(HostServiceMalloc)(size);
}
inline void* HostRealloc(void* block, std::uint16_t size) {
    return HostEntry<HostReallocFn>(HostServiceRealloc)(block, size);
}
inline std::int16_t HostAbs(std::int16_t value) {
    return HostEntry<HostAbsFn>(HostServiceAbs)(value);
}
inline void* HostMemcpy(void* dst, const void* src, std::uint16_t count) {
    return HostEntry<HostMemcpyFn>(HostServiceMemcpy)(dst, src, count);
}
// Shares HostMemcpyFn with HostMemcpy, so only the service number tells the two apart.
inline void* HostMemmove(void* dst, const void* src, std::uint16_t count) {
    return HostEntry<HostMemcpyFn>(HostServiceMemmove)(dst, src, count);
}
inline char* HostStrcpy(char* dst, const char* src) {
    return HostEntry<HostStrcpyFn>(HostServiceStrcpy)(dst, src);
}
// Shares HostStrcpyFn with HostStrcpy; dst must already hold a terminated text.
inline char* HostStrcat(char* dst, const char* src) {
    return HostEntry<HostStrcpyFn>(HostServiceStrcat)(dst, src);
}
inline std::int16_t HostStrnicmp(const char* a, const char* b, std::uint16_t count) {
    return HostEntry<HostStrnicmpFn>(HostServiceStrnicmp)(a, b, count);
}
// Takes a const text but returns a plain pointer, as C's strchr does, so the caller must keep
// track of whether it may write there.
inline char* HostStrchr(const char* s, std::int16_t c) {
    return HostEntry<HostStrchrFn>(HostServiceStrchr)(s, c);
}
inline void* HostMemset(void* dst, std::int16_t c, std::uint16_t count) {
    return HostEntry<HostMemsetFn>(HostServiceMemset)(dst, c, count);
}
inline std::uint16_t HostStrlen(const char* s) {
    return HostEntry<HostStrlenFn>(HostServiceStrlen)(s);
}
// Uses the function type of HostStrnicmp, whose parameters are the same; the number selects the
// routine.
inline std::int16_t HostStrncmp(const char* a, const char* b, std::uint16_t count) {
    return HostEntry<HostStrnicmpFn>(HostServiceStrncmp)(a, b, count);
}
inline std::int16_t HostCompare(const char* a, const char* b) {
    return HostEntry<HostCompareFn>(HostServiceCompare)(a, b);
}
inline char* HostStrupr(char* s) {
    return HostEntry<HostStruprFn>(HostServiceStrupr)(s);
}
inline std::int32_t HostTime(std::int32_t* seconds) {
    return HostEntry<HostTimeFn>(HostServiceTime)(seconds);
}
// The text lies in a buffer the host owns, so the caller must not free it.
template <typename... Args>
inline char* HostFormat(const char* format, Args... args) {
    return HostEntry<HostFormatFn>(HostServiceFormat)(format, args...);
}
inline void HostBoxAttribute(std::int16_t attribute) {
    HostEntry<HostBoxAttributeFn>(HostServiceBoxAttribute)(attribute);
}
inline std::int16_t HostMenuFunction(std::int16_t function, const char* parameters) {
    return HostEntry<HostMenuFunctionFn>(HostServiceMenuFunction)(function, parameters);
}
inline std::int16_t HostWaitKeys(const char* keys) {
    return HostEntry<HostWaitKeysFn>(HostServiceWaitKeys)(keys);
}
inline std::int16_t HostPollKey() {
    return HostEntry<HostPollKeyFn>(HostServicePollKey)();
}
inline std::uint8_t HostKeyTest() {
    return HostEntry<HostKeyTestFn>(HostServiceKeyTest)();
}
inline void HostKeyTaken() {
    HostEntry<HostKeyTakenFn>(HostServiceKeyTaken)();
}

// Sign-extends an 8-bit character the way character services expect it.
inline std::int16_t HostChar(char c) {
    // Plain char is unsigned on some targets, such as AArch64 Linux. Going through signed char
    // gives the same result on each: byte 0xE9 becomes -23, not 233.
    return static_cast<signed char>(c);
}
