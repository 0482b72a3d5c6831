// The request filter beside grep -v over the same file, in the same run: a 64 KiB worst case
// (one line as long as the file, or nothing but refused lines) and a 10 MB realistic request.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/lean_host.h"
#include "module/app/main.h"
#include "module/app/request.h"
#include "module/terminal/static_objects.h"

namespace {
namespace fs = std::filesystem;

fs::path Dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("filereq-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

enum Shape { OneLongLine, AllRefused, Realistic };

const fs::path& Request(Shape shape) {
    static fs::path paths[3];
    fs::path& path = paths[shape];
    if (!path.empty())
        return path;
    path = Dir() / ("request-" + std::to_string(shape) + ".txt");
    std::ofstream out(path, std::ios::binary);
    if (shape == OneLongLine) {
        out << std::string(65535, 'x') << '\n';
    } else if (shape == AllRefused) {
        for (std::size_t n = 0; n < 65536; n += 4) out << "C:X\n";
    } else {
        // Names of a few sizes with one refused line in fifty, as callers write them.
        unsigned seed = 7;
        for (std::size_t n = 0; n < 10u << 20;) {
            seed = seed * 1103515245u + 12345u;
            std::string line = (seed >> 16) % 50 == 0 ? "C:\\DOS\\CONFIG.SYS" : "";
            if (line.empty()) {
                line = "FILE" + std::to_string(seed % 100000) + ((seed >> 8) % 3 ? ".ZIP" : ".TXT");
            }
            line += "\r\n";
            out << line;
            n += line.size();
        }
    }
    return path;
}

void BM_FilterRequestFile(benchmark::State& state) {
    auto shape = static_cast<Shape>(state.range(0));
    bench::LeanHost lean;
    lean.host.setSystemPath(Dir().string() + "/");
    StartKeyInput();
    StartAnsi();
    MenuFiles* files = new (HostMalloc(sizeof(MenuFiles))) MenuFiles();
    TheMenuFiles = files;
    const fs::path received = Dir() / "FileReq.001";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(Request(shape), received, fs::copy_options::overwrite_existing);
        lean.host.type("\r");
        state.ResumeTiming();
        FilterRequestFile(received.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(Request(shape))));
    files->~MenuFiles();
    HostFree(files);
    TheMenuFiles = nullptr;
    StopAnsi();
    StopKeyInput();
}

// The anchor: grep dropping every line with a drive or directory, over the same file.
void BM_GrepV(benchmark::State& state) {
    auto shape = static_cast<Shape>(state.range(0));
    std::string command = "grep -v -e '\\\\' -e ':' -e '/' '" + Request(shape).string() + "' > '" +
                          (Dir() / "grep.out").string() + "'";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(Request(shape))));
}

BENCHMARK(BM_FilterRequestFile)
    ->Arg(OneLongLine)
    ->Arg(AllRefused)
    ->Arg(Realistic)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GrepV)
    ->Arg(OneLongLine)
    ->Arg(AllRefused)
    ->Arg(Realistic)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
