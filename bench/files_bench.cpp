// File::readLine over a 10 MB text file beside std::getline on the same file, in the same run.
// The host-heap and block-move services are plain calls here, not the recording test host's, so
// the figure is the door's own cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/lean_host.h"
#include "module/files/file.h"

namespace {

constexpr std::size_t FileBytes = 10u << 20;

// CR LF lines of 8 to 120 characters, as request files and listings have them.
const std::string& TextFile() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() /
                         ("filereq-bench-" + std::to_string(::getpid()) + ".txt"))
                            .string();
        std::ofstream out(p, std::ios::binary);
        std::size_t written = 0;
        unsigned seed = 1;
        while (written < FileBytes) {
            seed = seed * 1103515245u + 12345u;
            std::size_t n = 8 + (seed >> 16) % 113;
            std::string line(n, 'a');
            for (std::size_t i = 0; i < n; ++i)
                line[i] = static_cast<char>('A' + (seed + i * 7) % 26);
            line += "\r\n";
            out << line;
            written += line.size();
        }
        return p;
    }();
    return path;
}

void BM_FileReadLine(benchmark::State& state) {
    bench::LeanHost lean;
    const std::string& path = TextFile();
    auto bufferSize = static_cast<std::uint16_t>(state.range(0));
    std::size_t lines = 0;
    for (auto _ : state) {
        File f(path.c_str(), FileText, bufferSize);
        for (;;) {
            String line = f.readLine();
            if (line.text[0] == '\0')
                break;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes));
}
BENCHMARK(BM_FileReadLine)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_StdGetline(benchmark::State& state) {
    const std::string& path = TextFile();
    std::size_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes));
}
BENCHMARK(BM_StdGetline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(TextFile());
    return 0;
}
