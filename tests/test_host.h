// The recording test host: a complete host-service table for the door's unit tests. It records
// every call (but strlen's), collects what the caller would see, plays scripted keys, drives the
// clock, counts heap blocks and can fail the n-th allocation. One instance at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/screen/output_pipeline.h"
#include "host/screen/screen_model.h"
#include "module/runtime/module_header.h"
#include "platform/clock.h"

namespace testhost {

struct Call {
    int number;
    std::string text;  // the arguments, as text
};

struct ScriptedKey {
    std::uint8_t character;
    bool needsDecoding;            // what service 187 answers for it
    std::uint64_t arrivesAtNanos;  // on the test host's clock
};

class TestHost {
  public:
    static constexpr std::uint64_t NanosPerTick = 54925401;  // 65536 / 1193182 s
    static constexpr std::int32_t StartSeconds = 1'800'000'000;

    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static TestHost& current();

    // A new session on this host, for fuzz targets that run one after another and would spend
    // much of a run building a host (its service table and screen model): what the door did,
    // the keys, the clock, the heap's failure settings and the host variables are as a new
    // host's; the settings of the host (system path, user record, flags) stay. Blocks left on
    // the heap stay counted, and the screen model is not cleared.
    void restart();

    // ---- what the door did
    std::vector<Call> calls;
    bool recordCalls = true;  // benchmarks and fuzz targets turn the record off
    std::vector<Call> callsTo(int number) const;
    std::string output;  // every byte sent through service 27, colour codes included
    doorhost::ScreenModel screen{25, 80};  // the caller's screen, as the host models it
    doorhost::OutputPipeline pipeline{{false, doorhost::Charset::Cp437}};
    bool modelScreen = true;  // false: output is kept, the screen model is not fed
    std::string screenText() const { return screen.text(); }
    void clearRecord();

    // ---- keys
    // Characters that arrive now (or `delayTicks` after the last scripted key).
    void type(const std::string& characters, bool needsDecoding = false, double delayTicks = 0);
    std::deque<ScriptedKey> keys;
    std::size_t keysLeft() const { return keys.size(); }
    // When the door keeps waiting after the script ran out, the test host ends ModuleMain with
    // ReturnToHostWithError once this much idle time has passed on its clock.
    std::uint64_t idleLimitNanos = 600ull * 1000000000ull;
    bool scriptExhausted = false;

    // ---- clock: nanoseconds since the host started; sleeping advances it, nothing waits
    std::uint64_t nowNanos = 0;
    std::uint64_t pollAdvanceNanos = 1000000;  // an empty poll of service 179 takes 1 ms
    void advanceTicks(double ticks) {
        nowNanos += static_cast<std::uint64_t>(ticks * NanosPerTick);
    }
    std::int32_t timeSeconds() const {
        return StartSeconds + static_cast<std::int32_t>(nowNanos / 1000000000ull);
    }

    // ---- heap
    std::size_t blocks() const { return heap_.size(); }
    std::size_t bytes() const { return heapBytes_; }
    std::size_t peakBytes = 0;
    // The test fails when blocks are left at the end; a test of the heap itself may turn it off.
    bool expectEmptyHeap = true;
    // The n-th allocation from now (1 = the next) returns null; 0 turns it off.
    void failAllocation(int n) { failCountdown_ = n; }
    // Every allocation from now on fails while this is set.
    bool failAllAllocations = false;
    // Allocations and re-allocations to exactly this many bytes fail (0: none).
    std::uint16_t failAllocationsOfSize = 0;

    // ---- host variables
    HostVars vars{};
    std::string systemPath;
    std::vector<std::uint8_t> userRecord;
    std::vector<std::uint8_t> recordTable;
    void setSystemPath(const std::string& path);
    void setTerminalFlags(std::uint16_t flags);
    void setScreenLength(std::uint16_t lines);
    void setRecords(const std::vector<std::int16_t>& firstFields);

    // ---- menu functions (131): recorded; a handler may act on them (an upload writes its log)
    std::function<void(std::int16_t function, const std::string& parameters)> onMenuFunction;
    std::vector<std::pair<std::int16_t, std::string>> menuCalls;

    // ---- what service 108 does; strcmp unless a test says otherwise
    std::function<int(const char*, const char*)> compare;

    // ---- helpers for services
    void record(int number, std::string text);
    void print(const std::string& formatted);
    void* allocate(std::uint16_t size);
    void* reallocate(void* block, std::uint16_t size);
    void release(void* block);
    const char* keepFormatted(std::string text);
    std::int16_t pollKey();
    std::uint8_t keyTest();
    void keyTaken();
    std::int16_t waitKeys(const char* set);
    void idle(std::uint64_t nanos);

  private:
    std::unordered_map<void*, std::uint16_t> heap_;
    std::size_t heapBytes_ = 0;  // the sizes in heap_, kept as they change
    int failCountdown_ = 0;
    std::deque<std::string> formatted_;  // host buffers of service 128, the last few kept
    std::uint64_t idleSinceNanos_ = 0;
    platform::ClockSource clock_{};
    std::uintptr_t savedTable_[HostServiceCount];
    HostVars savedVars_{};
};

// Copies `text` with every byte outside printable ASCII written as \xNN, for readable records.
std::string Escape(const std::string& text);

}  // namespace testhost
