#include "host/session/services.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>

#include "host/base/clock.h"
#include "host/request/area_passwords.h"
#include "host/screen/printf_text.h"
#include "host/session/session.h"

namespace doorhost {
namespace {

bool failNextFormat = false;

// A service never lets an exception into the door's frames: the session ends instead.
template <typename F>
auto Guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const ConnectionLost& e) {
        Session::current().hangUp(e.what());
    } catch (const std::bad_alloc&) {
        Session::current().outOfMemory();
    } catch (const std::exception& e) {
        Session::current().end(ExitFailed, std::string("host error: ") + e.what());
    }
}

std::string VFormat(const char* format, std::va_list args) {
    if (std::exchange(failNextFormat, false))
        throw std::bad_alloc();
    return PrintfText(format, args);
}

std::int16_t Saturate(long n) {
    return static_cast<std::int16_t>(n > INT16_MAX ? INT16_MAX : n < INT16_MIN ? INT16_MIN : n);
}

std::int16_t Sign(int r) {
    return static_cast<std::int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// ---- the services ------------------------------------------------------------------------------

std::uint32_t LongShiftRight(std::uint32_t value, std::int16_t count) {
    return count < 0 || count >= 32 ? 0 : value >> count;
}

std::string Formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

// The door's echo of a request line it refused: the caller's own words, which reach his
// screen again with no control character acting on it (an OSC title, a clear screen) and no
// password of his on it; a printable line keeps its bytes. The second form shows the start of a
// long line, to a precision the door gives.
constexpr const char* RefusedLine = "%c   Not allowed: %c%s\n";
constexpr const char* RefusedLongLine = "%c   Not allowed: %c%.*s...\n\n";

bool IsRefusedLineEcho(const char* format) {
    return format != nullptr &&
           (std::strcmp(format, RefusedLine) == 0 || std::strcmp(format, RefusedLongLine) == 0);
}

std::string RefusedLineEcho(const char* format, std::va_list args) {
    bool cut = std::strcmp(format, RefusedLongLine) == 0;
    int colour = va_arg(args, int);
    int shown = va_arg(args, int);
    int precision = cut ? va_arg(args, int) : 0;
    const char* line = va_arg(args, const char*);
    std::string text;
    if (line != nullptr)
        text.assign(line, cut && precision >= 0
                              ? ::strnlen(line, static_cast<std::size_t>(precision))
                              : std::strlen(line));
    std::string words = WithoutPasswords(text);
    for (char& c : words)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';  // as the results show it; the door's colour codes are controls too
    return cut ? Formatted("%c   Not allowed: %c%s...\n\n", colour, shown, words.c_str())
               : Formatted(format, colour, shown, words.c_str());
}

std::int16_t Printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::size_t size = Guarded([&] {
        std::string text =
            IsRefusedLineEcho(format) ? RefusedLineEcho(format, args) : VFormat(format, args);
        Session::current().print(text);
        return text.size();
    });
    va_end(args);
    return Saturate(static_cast<long>(size));
}

std::int16_t Sprintf(char* dst, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = std::vsprintf(dst, format, args);
    va_end(args);
    return Saturate(n);
}

std::int16_t Vsprintf(char* dst, const char* format, std::va_list args) {
    return Saturate(std::vsprintf(dst, format, args));
}

std::int16_t Vsnprintf(char* dst, std::uint16_t size, const char* format, std::va_list args) {
    return Saturate(std::vsnprintf(dst, size, format, args));
}

std::int16_t IsWordChar(std::int16_t c) {
    return c >= 0 && c < 0x80 && std::isalnum(c) ? 1 : 0;
}

std::int16_t ToUpper(std::int16_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::int16_t>(c - 'a' + 'A') : c;
}

std::int16_t ToLower(std::int16_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<std::int16_t>(c - 'A' + 'a') : c;
}

std::int16_t Int86(std::int16_t interrupt, HostRegisters* in, HostRegisters* out) {
    // Only the video BIOS's "read cursor position" has a meaning here.
    if (interrupt == 0x10 && in != nullptr && out != nullptr && in->ah == 3) {
        const ScreenModel& model = Session::current().model();
        out->dh = static_cast<std::uint8_t>(model.cursorRow());
        out->dl = static_cast<std::uint8_t>(model.cursorColumn());
        out->ch = 6;  // the cursor's shape, as a colour card reports it
        out->cl = 7;
    }
    return 0;
}

std::int16_t Unlink(const char* path) {
    return static_cast<std::int16_t>(::unlink(path));
}

void Free(void* block) {
    if (block == nullptr)
        return;
    if (!Session::current().heap().release(block))
        Guarded([] {
            Session::current().log().error("the door freed a block the host never gave out");
        });
}

void* Malloc(std::uint16_t size) {
    return Guarded([&] { return Session::current().heap().allocate(size); });
}

void* Realloc(void* block, std::uint16_t size) {
    return Guarded([&] { return Session::current().heap().reallocate(block, size); });
}

std::int16_t Abs(std::int16_t value) {
    return value == INT16_MIN ? value : static_cast<std::int16_t>(value < 0 ? -value : value);
}

void* Memcpy(void* dst, const void* src, std::uint16_t count) {
    return std::memcpy(dst, src, count);
}
void* Memmove(void* dst, const void* src, std::uint16_t count) {
    return std::memmove(dst, src, count);
}
char* Strcpy(char* dst, const char* src) {
    // The door's own strcpy: the door sizes the buffer.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    return std::strcpy(dst, src);
}
char* Strcat(char* dst, const char* src) {
    // The door's own strcat: the door sizes the buffer.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    return std::strcat(dst, src);
}

std::int16_t Strnicmp(const char* a, const char* b, std::uint16_t count) {
    return Sign(::strncasecmp(a, b, count));
}

char* Strchr(const char* s, std::int16_t c) {
    return const_cast<char*>(std::strchr(s, static_cast<char>(c)));
}

void* Memset(void* dst, std::int16_t c, std::uint16_t count) {
    return std::memset(dst, c, count);
}

std::uint16_t Strlen(const char* s) {
    // Saturates: a text past 16 bits is never taken for a short one.
    std::size_t n = std::strlen(s);
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

std::int16_t Strncmp(const char* a, const char* b, std::uint16_t count) {
    return Sign(std::strncmp(a, b, count));
}

std::int16_t Compare(const char* a, const char* b) {
    return Sign(std::strcmp(a, b));
}

char* Strupr(char* s) {
    for (char* p = s; *p; ++p) *p = static_cast<char>(ToUpper(static_cast<unsigned char>(*p)));
    return s;
}

std::int32_t Time(std::int32_t* seconds) {
    auto now = static_cast<std::int32_t>(WallNow());
    if (seconds != nullptr)
        *seconds = now;
    return now;
}

char* Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    char* kept = Guarded(
        [&] { return const_cast<char*>(Session::current().keepFormatted(VFormat(format, args))); });
    va_end(args);
    return kept;
}

void BoxAttribute(std::int16_t attribute) {
    Guarded([&] { Session::current().setBoxAttribute(attribute); });
}

std::int16_t MenuFunction(std::int16_t function, const char* parameters) {
    Guarded([&] { Session::current().menuFunction(function, parameters); });
    return 0;
}

std::int16_t WaitKeys(const char* set) {
    return Guarded([&] { return Session::current().waitKeys(set); });
}
std::int16_t PollKey() {
    return Guarded([&] { return Session::current().pollKey(); });
}
std::uint8_t KeyTest() {
    return Session::current().keyIsRemote() ? 1 : 0;
}
void KeyTaken() {
    Session::current().keyTaken();
}

template <int N>
void Unprovided() {
    Guarded([] {
        Session::current().end(ExitFailed,
                               "the door called host service " + std::to_string(N) +
                                   ", which this host does not provide",
                               "\n\nThe door asked the host for something it cannot do; the "
                               "session ends.\n");
    });
}

template <std::size_t... N>
void FillTraps(std::uintptr_t* table, std::index_sequence<N...>) {
    ((table[N] = reinterpret_cast<std::uintptr_t>(&Unprovided<static_cast<int>(N)>)), ...);
}

template <typename Fn>
void Put(std::uintptr_t* table, HostServiceNumber number, Fn fn) {
    table[number] = reinterpret_cast<std::uintptr_t>(fn);
}

}  // namespace

void FailNextFormat() {
    failNextFormat = true;
}

void FillServiceTable(std::uintptr_t* table) {
    FillTraps(table, std::make_index_sequence<HostServiceCount>{});
    Put(table, HostServiceLongShiftRight, static_cast<HostLongShiftRightFn>(&LongShiftRight));
    Put(table, HostServicePrintf, static_cast<HostPrintfFn>(&Printf));
    Put(table, HostServiceSprintf, static_cast<HostSprintfFn>(&Sprintf));
    Put(table, HostServiceVsprintf, static_cast<HostVsprintfFn>(&Vsprintf));
    Put(table, HostServiceVsnprintf, static_cast<HostVsnprintfFn>(&Vsnprintf));
    Put(table, HostServiceIsWordChar, static_cast<HostCharTestFn>(&IsWordChar));
    Put(table, HostServiceToUpper, static_cast<HostCharMapFn>(&ToUpper));
    Put(table, HostServiceToLower, static_cast<HostCharMapFn>(&ToLower));
    Put(table, HostServiceInt86, static_cast<HostInt86Fn>(&Int86));
    Put(table, HostServiceUnlink, static_cast<HostUnlinkFn>(&Unlink));
    Put(table, HostServiceFree, static_cast<HostFreeFn>(&Free));
    Put(table, HostServiceMalloc, static_cast<HostMallocFn>(&Malloc));
    Put(table, HostServiceRealloc, static_cast<HostReallocFn>(&Realloc));
    Put(table, HostServiceAbs, static_cast<HostAbsFn>(&Abs));
    Put(table, HostServiceMemcpy, static_cast<HostMemcpyFn>(&Memcpy));
    Put(table, HostServiceMemmove, static_cast<HostMemcpyFn>(&Memmove));
    Put(table, HostServiceStrcpy, static_cast<HostStrcpyFn>(&Strcpy));
    Put(table, HostServiceStrcat, static_cast<HostStrcpyFn>(&Strcat));
    Put(table, HostServiceStrnicmp, static_cast<HostStrnicmpFn>(&Strnicmp));
    Put(table, HostServiceStrchr, static_cast<HostStrchrFn>(&Strchr));
    Put(table, HostServiceMemset, static_cast<HostMemsetFn>(&Memset));
    Put(table, HostServiceStrlen, static_cast<HostStrlenFn>(&Strlen));
    Put(table, HostServiceStrncmp, static_cast<HostStrnicmpFn>(&Strncmp));
    Put(table, HostServiceCompare, static_cast<HostCompareFn>(&Compare));
    Put(table, HostServiceStrupr, static_cast<HostStruprFn>(&Strupr));
    Put(table, HostServiceTime, static_cast<HostTimeFn>(&Time));
    Put(table, HostServiceFormat, static_cast<HostFormatFn>(&Format));
    Put(table, HostServiceBoxAttribute, static_cast<HostBoxAttributeFn>(&BoxAttribute));
    Put(table, HostServiceMenuFunction, static_cast<HostMenuFunctionFn>(&MenuFunction));
    Put(table, HostServiceWaitKeys, static_cast<HostWaitKeysFn>(&WaitKeys));
    Put(table, HostServicePollKey, static_cast<HostPollKeyFn>(&PollKey));
    Put(table, HostServiceKeyTest, static_cast<HostKeyTestFn>(&KeyTest));
    Put(table, HostServiceKeyTaken, static_cast<HostKeyTakenFn>(&KeyTaken));
}

}  // namespace doorhost
