#include "tests/test_host.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/screen/printf_text.h"
#include "module/runtime/entries.h"
#include "module/runtime/host_services.h"

namespace testhost {
namespace {

TestHost* active = nullptr;

// Ends a door that waits for keys the script never gives: ModuleMain returns -1, or, outside it,
// the test stops at once rather than hang.
[[noreturn]] void EndStuckDoor() {
    if (InsideDoorMain())
        ReturnToHostWithError();
    std::fputs("test host: the door waits for keys the script never gives\n", stderr);
    std::abort();
}

std::string Quote(const char* s) {
    return s ? "\"" + Escape(s) + "\"" : "null";
}

// ---- the services ------------------------------------------------------------------------------

std::uint32_t LongShiftRight(std::uint32_t value, std::int16_t count) {
    if (active->recordCalls)
        active->record(8, std::to_string(value) + " " + std::to_string(count));
    return count >= 32 || count < 0 ? 0 : value >> count;
}

std::int16_t Printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = doorhost::PrintfText(format, args);
    va_end(args);
    if (active->recordCalls)
        active->record(27, "\"" + Escape(text) + "\"");
    active->print(text);
    return static_cast<std::int16_t>(text.size());
}

std::int16_t Sprintf(char* dst, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = std::vsprintf(dst, format, args);
    va_end(args);
    if (active->recordCalls)
        active->record(31, Quote(format) + " -> " + Quote(dst));
    return static_cast<std::int16_t>(n);
}

std::int16_t Vsprintf(char* dst, const char* format, std::va_list args) {
    int n = std::vsprintf(dst, format, args);
    if (active->recordCalls)
        active->record(32, Quote(format) + " -> " + Quote(dst));
    return static_cast<std::int16_t>(n);
}

std::int16_t Vsnprintf(char* dst, std::uint16_t size, const char* format, std::va_list args) {
    int n = std::vsnprintf(dst, size, format, args);
    if (active->recordCalls)
        active->record(33, std::to_string(size) + " " + Quote(format) + " -> " + Quote(dst));
    return static_cast<std::int16_t>(n);
}

std::int16_t IsWordChar(std::int16_t c) {
    if (active->recordCalls)
        active->record(40, std::to_string(c));
    return std::isalnum(static_cast<unsigned char>(c)) ? 1 : 0;
}

// Characters arrive sign-extended and go back the same way, as on the real host.
std::int16_t SignExtended(int c) {
    return static_cast<signed char>(static_cast<unsigned char>(c));
}

std::int16_t ToUpper(std::int16_t c) {
    if (active->recordCalls)
        active->record(50, std::to_string(c));
    return SignExtended(std::toupper(static_cast<unsigned char>(c)));
}

std::int16_t ToLower(std::int16_t c) {
    if (active->recordCalls)
        active->record(51, std::to_string(c));
    return SignExtended(std::tolower(static_cast<unsigned char>(c)));
}

std::int16_t Int86(std::int16_t interrupt, HostRegisters* in, HostRegisters* out) {
    if (active->recordCalls)
        active->record(52, std::to_string(interrupt) + " ah=" + std::to_string(in->ah));
    if (interrupt == 0x10 && in->ah == 3) {
        out->dh = static_cast<std::uint8_t>(active->screen.cursorRow());
        out->dl = static_cast<std::uint8_t>(active->screen.cursorColumn());
    }
    return 0;
}

std::int16_t Unlink(const char* path) {
    if (active->recordCalls)
        active->record(63, Quote(path));
    return static_cast<std::int16_t>(::unlink(path));
}

void Free(void* block) {
    active->release(block);
}
void* Malloc(std::uint16_t size) {
    return active->allocate(size);
}
void* Realloc(void* block, std::uint16_t size) {
    return active->reallocate(block, size);
}

std::int16_t Abs(std::int16_t value) {
    if (active->recordCalls)
        active->record(85, std::to_string(value));
    return static_cast<std::int16_t>(value < 0 ? -value : value);
}

void* Memcpy(void* dst, const void* src, std::uint16_t count) {
    if (active->recordCalls)
        active->record(87, std::to_string(count));
    return std::memcpy(dst, src, count);
}

void* Memmove(void* dst, const void* src, std::uint16_t count) {
    if (active->recordCalls)
        active->record(88, std::to_string(count));
    return std::memmove(dst, src, count);
}

char* Strcpy(char* dst, const char* src) {
    if (active->recordCalls)
        active->record(89, Quote(src));
    // The door's own strcpy: the door sizes the buffer.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    return std::strcpy(dst, src);
}

char* Strcat(char* dst, const char* src) {
    if (active->recordCalls)
        active->record(91, Quote(dst) + " " + Quote(src));
    // The door's own strcat: the door sizes the buffer.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    return std::strcat(dst, src);
}

std::int16_t Strnicmp(const char* a, const char* b, std::uint16_t count) {
    if (active->recordCalls)
        active->record(93, std::to_string(count));
    int r = ::strncasecmp(a, b, count);
    return static_cast<std::int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

char* Strchr(const char* s, std::int16_t c) {
    if (active->recordCalls)
        active->record(97, std::to_string(c));
    return const_cast<char*>(std::strchr(s, static_cast<char>(c)));
}

void* Memset(void* dst, std::int16_t c, std::uint16_t count) {
    if (active->recordCalls)
        active->record(104, std::to_string(c) + " " + std::to_string(count));
    return std::memset(dst, c, count);
}

std::uint16_t Strlen(const char* s) {
    // Not recorded: the door measures its texts all the time, and the record would drown.
    // Saturates rather than wraps: a length past 16 bits is never taken for a short one.
    std::size_t n = std::strlen(s);
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

std::int16_t Strncmp(const char* a, const char* b, std::uint16_t count) {
    if (active->recordCalls)
        active->record(106, std::to_string(count));
    int r = std::strncmp(a, b, count);
    return static_cast<std::int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

std::int16_t Compare(const char* a, const char* b) {
    if (active->recordCalls)
        active->record(108, Quote(a) + " " + Quote(b));
    int r = active->compare ? active->compare(a, b) : std::strcmp(a, b);
    return static_cast<std::int16_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

char* Strupr(char* s) {
    if (active->recordCalls)
        active->record(112, Quote(s));
    for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

std::int32_t Time(std::int32_t* seconds) {
    std::int32_t now = active->timeSeconds();
    if (active->recordCalls)
        active->record(118, std::to_string(now));
    if (seconds)
        *seconds = now;
    return now;
}

char* Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = doorhost::PrintfText(format, args);
    va_end(args);
    if (active->recordCalls)
        active->record(128, Quote(format) + " -> \"" + Escape(text) + "\"");
    return const_cast<char*>(active->keepFormatted(std::move(text)));
}

void BoxAttribute(std::int16_t attribute) {
    if (active->recordCalls)
        active->record(130, std::to_string(attribute));
}

std::int16_t MenuFunction(std::int16_t function, const char* parameters) {
    if (active->recordCalls)
        active->record(131, std::to_string(function) + " " + Quote(parameters));
    active->menuCalls.emplace_back(function, parameters);
    if (active->onMenuFunction)
        active->onMenuFunction(function, parameters);
    return 0;
}

std::int16_t WaitKeys(const char* set) {
    return active->waitKeys(set);
}
std::int16_t PollKey() {
    return active->pollKey();
}
std::uint8_t KeyTest() {
    return active->keyTest();
}
void KeyTaken() {
    active->keyTaken();
}

template <int N>
void Unprovided() {
    if (active->recordCalls)
        active->record(N, "unprovided");
    ADD_FAILURE() << "the door called host service " << N << ", which no host provides";
}

template <std::size_t... N>
void FillTraps(std::uintptr_t* table, std::index_sequence<N...>) {
    ((table[N] = reinterpret_cast<std::uintptr_t>(&Unprovided<static_cast<int>(N)>)), ...);
}

template <typename Fn>
void Put(HostServiceNumber number, Fn fn) {
    HostServiceTable[number] = reinterpret_cast<std::uintptr_t>(fn);
}

std::uint64_t ClockNanos(void* context) {
    return static_cast<TestHost*>(context)->nowNanos;
}
void ClockSleep(void* context, std::uint64_t nanos) {
    static_cast<TestHost*>(context)->idle(nanos);
}

}  // namespace

std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

TestHost::TestHost() {
    if (active != nullptr)
        std::abort();  // one test host at a time
    active = this;
    std::memcpy(savedTable_, HostServiceTable, sizeof savedTable_);
    savedVars_ = HostVariables;
    FillTraps(HostServiceTable, std::make_index_sequence<HostServiceCount>{});
    Put(HostServiceLongShiftRight, &LongShiftRight);
    Put(HostServicePrintf, &Printf);
    Put(HostServiceSprintf, &Sprintf);
    Put(HostServiceVsprintf, &Vsprintf);
    Put(HostServiceVsnprintf, &Vsnprintf);
    Put(HostServiceIsWordChar, &IsWordChar);
    Put(HostServiceToUpper, &ToUpper);
    Put(HostServiceToLower, &ToLower);
    Put(HostServiceInt86, &Int86);
    Put(HostServiceUnlink, &Unlink);
    Put(HostServiceFree, &Free);
    Put(HostServiceMalloc, &Malloc);
    Put(HostServiceRealloc, &Realloc);
    Put(HostServiceAbs, &Abs);
    Put(HostServiceMemcpy, &Memcpy);
    Put(HostServiceMemmove, &Memmove);
    Put(HostServiceStrcpy, &Strcpy);
    Put(HostServiceStrcat, &Strcat);
    Put(HostServiceStrnicmp, &Strnicmp);
    Put(HostServiceStrchr, &Strchr);
    Put(HostServiceMemset, &Memset);
    Put(HostServiceStrlen, &Strlen);
    Put(HostServiceStrncmp, &Strncmp);
    Put(HostServiceCompare, &Compare);
    Put(HostServiceStrupr, &Strupr);
    Put(HostServiceTime, &Time);
    Put(HostServiceFormat, &Format);
    Put(HostServiceBoxAttribute, &BoxAttribute);
    Put(HostServiceMenuFunction, &MenuFunction);
    Put(HostServiceWaitKeys, &WaitKeys);
    Put(HostServicePollKey, &PollKey);
    Put(HostServiceKeyTest, &KeyTest);
    Put(HostServiceKeyTaken, &KeyTaken);

    userRecord.assign(UserRecordSize, 0);
    setScreenLength(25);
    vars.CurrentUser = userRecord.data();
    vars.NodeNumber = 1;
    vars.biosKeyboardFlags = 0;
    vars.biosScreenRowsMinusOne = 24;
    setSystemPath("/nonexistent/system/");
    HostVariables = vars;

    clock_ = platform::ClockSource{&ClockNanos, &ClockSleep, this};
    platform::SetClockSource(&clock_);
}

TestHost::~TestHost() {
    // Every session the door runs ends with nothing left on the host's heap.
    if (expectEmptyHeap && !heap_.empty())
        ADD_FAILURE() << heap_.size() << " blocks (" << bytes() << " bytes) left on the host heap";
    platform::SetClockSource(nullptr);
    std::memcpy(HostServiceTable, savedTable_, sizeof savedTable_);
    HostVariables = savedVars_;
    for (auto& [block, size] : heap_) std::free(block);
    active = nullptr;
}

TestHost& TestHost::current() {
    return *active;
}

void TestHost::restart() {
    clearRecord();
    keys.clear();
    scriptExhausted = false;
    nowNanos = 0;
    idleSinceNanos_ = 0;
    peakBytes = bytes();
    failCountdown_ = 0;
    failAllAllocations = false;
    failAllocationsOfSize = 0;
    formatted_.clear();
    HostVariables = vars;
}

std::vector<Call> TestHost::callsTo(int number) const {
    std::vector<Call> found;
    for (const Call& call : calls)
        if (call.number == number)
            found.push_back(call);
    return found;
}

void TestHost::clearRecord() {
    calls.clear();
    output.clear();
    menuCalls.clear();
}

void TestHost::record(int number, std::string text) {
    calls.push_back({number, std::move(text)});
}

void TestHost::print(const std::string& formatted) {
    output += formatted;
    if (modelScreen)
        screen.write(pipeline.translate(formatted).toModel);
}

void TestHost::setSystemPath(const std::string& path) {
    systemPath = path;
    vars.SystemPath = systemPath.c_str();
    HostVariables.SystemPath = systemPath.c_str();
}

void TestHost::setTerminalFlags(std::uint16_t flags) {
    std::memcpy(&userRecord[UserRecordTerminalFlags], &flags, 2);
}

void TestHost::setScreenLength(std::uint16_t lines) {
    std::memcpy(&userRecord[UserRecordScreenLength], &lines, 2);
}

void TestHost::setRecords(const std::vector<std::int16_t>& firstFields) {
    recordTable.assign(firstFields.size() * HostRecordSize, 0);
    for (std::size_t i = 0; i < firstFields.size(); ++i)
        std::memcpy(&recordTable[i * HostRecordSize], &firstFields[i], 2);
    vars.recordTable = recordTable.data();
    vars.recordCount = static_cast<std::int16_t>(firstFields.size());
    HostVariables.recordTable = vars.recordTable;
    HostVariables.recordCount = vars.recordCount;
}

void* TestHost::allocate(std::uint16_t size) {
    bool fail = failAllAllocations || (failCountdown_ > 0 && --failCountdown_ == 0) ||
                (failAllocationsOfSize != 0 && size == failAllocationsOfSize);
    if (recordCalls)
        record(80, std::to_string(size) + (fail ? " -> null" : ""));
    if (fail)
        return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    heap_[block] = size;
    heapBytes_ += size;
    peakBytes = std::max(peakBytes, heapBytes_);
    return block;
}

void* TestHost::reallocate(void* block, std::uint16_t size) {
    bool fail = failAllAllocations || (failCountdown_ > 0 && --failCountdown_ == 0) ||
                (failAllocationsOfSize != 0 && size == failAllocationsOfSize);
    if (recordCalls)
        record(81, std::to_string(size) + (fail ? " -> null" : ""));
    if (fail)
        return nullptr;
    if (block != nullptr) {
        auto known = heap_.find(block);
        if (known == heap_.end()) {
            ADD_FAILURE() << "realloc of a block the host never gave out";
            return nullptr;
        }
        heapBytes_ -= known->second;
        heap_.erase(known);
    }
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    heap_[moved] = size;
    heapBytes_ += size;
    peakBytes = std::max(peakBytes, heapBytes_);
    return moved;
}

void TestHost::release(void* block) {
    if (recordCalls)
        record(79, "");
    if (block == nullptr)
        return;
    auto known = heap_.find(block);
    if (known == heap_.end()) {
        ADD_FAILURE() << "free of a block the host never gave out";
        return;
    }
    heapBytes_ -= known->second;
    heap_.erase(known);
    std::free(block);
}

const char* TestHost::keepFormatted(std::string text) {
    // Several host buffers stay valid, as on the real host; the oldest is reused.
    formatted_.push_back(std::move(text));
    if (formatted_.size() > 8)
        formatted_.pop_front();
    return formatted_.back().c_str();
}

void TestHost::type(const std::string& characters, bool needsDecoding, double delayTicks) {
    std::uint64_t at = keys.empty() ? nowNanos : std::max(nowNanos, keys.back().arrivesAtNanos);
    at += static_cast<std::uint64_t>(delayTicks * NanosPerTick);
    for (char c : characters) keys.push_back({static_cast<std::uint8_t>(c), needsDecoding, at});
}

void TestHost::idle(std::uint64_t nanos) {
    nowNanos += nanos;
    if (!keys.empty()) {
        idleSinceNanos_ = nowNanos;
        return;
    }
    if (nowNanos - idleSinceNanos_ > idleLimitNanos) {
        if (!scriptExhausted)
            ADD_FAILURE() << "the door kept waiting for keys after the script ran out";
        scriptExhausted = true;
        EndStuckDoor();
    }
}

std::int16_t TestHost::pollKey() {
    if (recordCalls)
        record(179, "");
    if (!keys.empty() && keys.front().arrivesAtNanos <= nowNanos) {
        idleSinceNanos_ = nowNanos;
        return keys.front().character;
    }
    idle(pollAdvanceNanos);
    if (!keys.empty() && keys.front().arrivesAtNanos > nowNanos) {
        // Nothing to do until the next key: move on faster, but never past a tick at once, so
        // that a door counting ticks between polls sees each of them.
        std::uint64_t gap = keys.front().arrivesAtNanos - nowNanos;
        nowNanos += std::min(gap / 2, NanosPerTick / 4);
    }
    return 0;
}

std::uint8_t TestHost::keyTest() {
    if (recordCalls)
        record(187, "");
    return !keys.empty() && keys.front().needsDecoding ? 1 : 0;
}

void TestHost::keyTaken() {
    if (recordCalls)
        record(211, "");
    if (!keys.empty())
        keys.pop_front();
}

std::int16_t TestHost::waitKeys(const char* set) {
    if (recordCalls)
        record(133, Quote(set));
    for (;;) {
        if (keys.empty()) {
            if (!scriptExhausted) {
                scriptExhausted = true;
                ADD_FAILURE() << "the door waited at " << Quote(set) << " after the script ran out";
            }
            EndStuckDoor();
        }
        ScriptedKey key = keys.front();
        keys.pop_front();
        nowNanos = std::max(nowNanos, key.arrivesAtNanos);
        for (const char* p = set; *p; ++p) {
            if (std::toupper(static_cast<unsigned char>(*p)) == std::toupper(key.character))
                return static_cast<unsigned char>(*p);
        }
    }
}

}  // namespace testhost
