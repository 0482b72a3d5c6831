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

#include "bench/lean_host.h"
#include "module/runtime/host_services.h"
#include "module/strings/crc.h"
#include "module/strings/string.h"

namespace {

constexpr std::size_t Mebibyte = 1u << 20;
constexpr std::size_t Chunk = 0xFFFF;

using bench::LeanHost;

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
