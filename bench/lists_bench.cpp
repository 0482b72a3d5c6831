// `doorhost lists` over an area of 100 000 files with a FILES.BBS that describes each, beside
// `ls -l` of the same directory (a process that also reads and stats every name), in the same
// run. Each iteration scans the area, formats ALLFILES and NEWFILES and writes both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/request/file_list_writer.h"

namespace {
namespace fs = std::filesystem;

constexpr int Files = 100000;

const fs::path& Work() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("doorhost-lists-bench-" + std::to_string(::getpid()));
        fs::create_directories(d / "area");
        std::ofstream bbs(d / "area" / "FILES.BBS", std::ios::binary);
        for (int i = 0; i < Files; ++i) {
            std::string name = "F" + std::to_string(100000 + i).substr(1) + ".ZIP";
            std::ofstream(d / "area" / name) << name;
            bbs << name << "  A file of the benchmark, number " << i
                << ", with a description of about the length sysops write\r\n";
            if (i % 10 == 0)
                bbs << "                | and a second line for one file in ten\r\n";
        }
        return d;
    }();
    return dir;
}

void BM_WriteLists(benchmark::State& state) {
    std::vector<doorhost::FileArea> areas = {{"BENCH", Work() / "area", "Files of the benchmark"}};
    doorhost::FileLists lists = {Work() / "allfiles.txt", Work() / "newfiles.txt", "Bench BBS", 14};
    std::ostringstream err;
    for (auto _ : state) {
        if (doorhost::WriteLists(areas, lists, std::time(nullptr), err) != 0)
            state.SkipWithError(err.str().c_str());
    }
    state.counters["files"] = Files;
}
BENCHMARK(BM_WriteLists)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsLAnchor(benchmark::State& state) {
    std::string command = "ls -l " + (Work() / "area").string() + " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ls failed");
    }
}
BENCHMARK(BM_LsLAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(Work());
    return 0;
}
