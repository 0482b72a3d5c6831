// The door's CRC-32 and CRC-16 over 1 MiB beside zlib's crc32 over the same bytes, and a
// 32000-character String built by single-character appends.
//
// Byte counts of the door's checksums are 16-bit, so the mebibyte goes in as 16 chunks of
// 65535 bytes and one of 16; each chunk is a checksum of its own (there is no running form).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "module/runtime/host_services.h"
#include "module/strings/crc.h"
#include "module/strings/string.h"
#include "tests/test_host.h"

namespace {

constexpr std::size_t Mebibyte = 1u << 20;
constexpr std::size_t Chunk = 0xFFFF;

// The services these paths call, without the test host's recording and heap bookkeeping, which
// would cost more than the door's own work. A real host's services are plain calls like these.
std::uint32_t PlainShiftRight(std::uint32_t value, std::int16_t count) {
    return value >> count;
}
std::int16_t PlainToUpper(std::int16_t c) {
    return static_cast<std::int16_t>(std::toupper(static_cast<unsigned char>(c)));
}
std::uint16_t PlainStrlen(const char* s) {
    return static_cast<std::uint16_t>(std::strlen(s));
}
void* PlainMalloc(std::uint16_t size) {
    return std::malloc(size);
}
void* PlainRealloc(void* block, std::uint16_t size) {
    return std::realloc(block, size);
}
void PlainFree(void* block) {
    std::free(block);
}

template <typename Fn>
void Put(HostServiceNumber number, Fn fn) {
    HostServiceTable[number] = reinterpret_cast<std::uintptr_t>(fn);
}

// The test host fills the table; the hot services are then swapped for plain ones. Its
// destructor puts the table back.
struct LeanHost {
    testhost::TestHost host;
    LeanHost() {
        Put(HostServiceLongShiftRight, &PlainShiftRight);
        Put(HostServiceToUpper, &PlainToUpper);
        Put(HostServiceStrlen, &PlainStrlen);
        Put(HostServiceMalloc, &PlainMalloc);
        Put(HostServiceRealloc, &PlainRealloc);
        Put(HostServiceFree, &PlainFree);
    }
};

const std::vector<std::uint8_t>& Data() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(Mebibyte);
        std::mt19937 random(1);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        return bytes;
    }();
    return data;
}

template <typename Checksum>
std::uint32_t OverChunks(Checksum checksum) {
    const std::vector<std::uint8_t>& data = Data();
    std::uint32_t folded = 0;
    for (std::size_t at = 0; at < data.size(); at += Chunk) {
        auto size = static_cast<std::uint16_t>(std::min(Chunk, data.size() - at));
        folded ^= checksum(data.data() + at, size);
    }
    return folded;
}

void BM_DoorCrc32Buffer(benchmark::State& state) {
    LeanHost lean;
    const auto* data = Data().data();
    if (Crc32Buffer(data, Chunk) != ::crc32(0L, data, Chunk)) {
        state.SkipWithError("Crc32Buffer differs from zlib's crc32");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(OverChunks(Crc32Buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Mebibyte));
}

void BM_DoorCrc16Buffer(benchmark::State& state) {
    LeanHost lean;
    for (auto _ : state) benchmark::DoNotOptimize(OverChunks(Crc16Buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Mebibyte));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const std::vector<std::uint8_t>& data = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Mebibyte));
}

void BM_ZlibCrc32SameChunks(benchmark::State& state) {
    Data();
    auto zlib = [](const std::uint8_t* bytes, std::uint16_t size) {
        return static_cast<std::uint32_t>(::crc32(0L, bytes, size));
    };
    for (auto _ : state) benchmark::DoNotOptimize(OverChunks(zlib));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Mebibyte));
}

void BM_StringAppend32000Chars(benchmark::State& state) {
    LeanHost lean;
    for (auto _ : state) {
        String s;
        for (int i = 0; i < 32000; ++i) s += 'x';
        benchmark::DoNotOptimize(s.text);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 32000));
}

BENCHMARK(BM_DoorCrc32Buffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32SameChunks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoorCrc16Buffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringAppend32000Chars)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
