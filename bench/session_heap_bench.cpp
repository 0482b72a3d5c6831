// Peak host-heap bytes of whole sessions under the test host: the menu alone, and a caller who
// uploads a request (a realistic one, and the 64 KiB worst case of one long line), downloads it
// and quits. Reported as counters; the time is the session's own cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/door_session.h"
#include "tests/test_host.h"

namespace {
namespace fs = std::filesystem;

enum Request { MenuOnly, Realistic, OneLongLine };

void BM_SessionPeakHeap(benchmark::State& state) {
    auto request = static_cast<Request>(state.range(0));
    fs::path system = fs::temp_directory_path() / ("filereq-heap-" + std::to_string(::getpid()));
    fs::create_directories(system);
    std::string body;
    if (request == Realistic) {
        for (int i = 0; i < 40; ++i) body += "FILE" + std::to_string(i) + ".ZIP\r\n";
        body += "C:\\DOS\\CONFIG.SYS\r\n";
    } else if (request == OneLongLine) {
        body = std::string(65535, 'x') + "\n";
    }
    std::size_t peak = 0;
    for (auto _ : state) {
        testhost::TestHost host;
        host.recordCalls = false;
        host.setSystemPath(system.string() + "/");
        host.onMenuFunction = [&](std::int16_t function, const std::string& parameters) {
            if (function != 33)
                return;
            std::string log = parameters.substr(parameters.find("/L=") + 3);
            std::ofstream(system / "FileReq.001", std::ios::binary) << body;
            std::ofstream(log) << "UL: " << (system / "FileReq.001").string() << " 1 OK\r\n";
        };
        host.type(request == MenuOnly ? "Q" : "U\rDQ");
        testhost::RunDoor({"DOOR", "/A=C:\\LISTS\\ALLFILES.TXT"});
        peak = host.peakBytes;
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    fs::remove_all(system);
}

BENCHMARK(BM_SessionPeakHeap)->Arg(MenuOnly)->Arg(Realistic)->Arg(OneLongLine);

}  // namespace

BENCHMARK_MAIN();
