// The sysop's text files read with lines of 32 KB to 4 MB: each parser's cost a byte stays
// the same as the line grows (bytes_per_second, and the fit Google Benchmark makes of the four
// sizes, BigO and its RMS). Beside them, in the same run, one pass of std::count over the same
// bytes. `doorhost lists` is timed whole, from its FILES.BBS of one long word to both lists
// written; the list's own wrap on the word itself, uncut.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/config/settings.h"
#include "host/mailers/request_list.h"
#include "host/mailers/srif_file.h"
#include "host/request/file_descriptions.h"
#include "host/request/file_list_writer.h"

namespace {
namespace fs = std::filesystem;

constexpr std::time_t Now = 1714564800;

void Sizes(benchmark::internal::Benchmark* b) {
    for (long kib : {32, 256, 1024, 4096}) b->Arg(kib << 10);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

std::string Word(benchmark::State& state) {
    return std::string(static_cast<std::size_t>(state.range(0)), 'x');
}

void Bytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_CountAnchor(benchmark::State& state) {
    std::string text = Word(state);
    for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), ' '));
    Bytes(state);
}
BENCHMARK(BM_CountAnchor)->Apply(Sizes);

// The wrap of one word, as long as it came: the cost that grew with its square.
void BM_ListOneLongWord(benchmark::State& state) {
    doorhost::FileArea area{"A", "/nowhere", ""};
    std::vector<doorhost::ListedArea> areas = {{&area, {{"LONG.ZIP", 1, Now, Word(state)}}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(doorhost::FormatFileList("Bench BBS", areas, Now, {}, 14));
    Bytes(state);
}
BENCHMARK(BM_ListOneLongWord)->Apply(Sizes);

// `doorhost lists` in process: a FILES.BBS whose one description is a word of N bytes.
void BM_WriteListsLongWord(benchmark::State& state) {
    fs::path dir =
        fs::temp_directory_path() / ("doorhost-long-lines-" + std::to_string(::getpid()));
    fs::create_directories(dir / "area");
    std::ofstream(dir / "area" / "LONG.ZIP") << "zip";
    std::ofstream(dir / "area" / "FILES.BBS", std::ios::binary)
        << "LONG.ZIP  " << Word(state) << "\r\n";
    std::vector<doorhost::FileArea> areas = {{"A", dir / "area", ""}};
    doorhost::FileLists lists = {dir / "allfiles.txt", dir / "newfiles.txt", "Bench BBS", 14};
    for (auto _ : state) {
        std::ostringstream err;
        if (doorhost::WriteLists(areas, lists, std::time(nullptr), err) != 0)
            state.SkipWithError("lists not written");
    }
    fs::remove_all(dir);
    Bytes(state);
}
BENCHMARK(BM_WriteListsLongWord)->Apply(Sizes)->UseRealTime();

void BM_FilesBbsLongLine(benchmark::State& state) {
    std::string text = "LONG.ZIP  " + Word(state) + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            doorhost::ParseDescriptions(text, doorhost::DescriptionFormat::FilesBbs));
    Bytes(state);
}
BENCHMARK(BM_FilesBbsLongLine)->Apply(Sizes);

void BM_DescriptIonLongLine(benchmark::State& state) {
    std::string text = "\"long name.zip\" " + Word(state) + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            doorhost::ParseDescriptions(text, doorhost::DescriptionFormat::DescriptIon));
    Bytes(state);
}
BENCHMARK(BM_DescriptIonLongLine)->Apply(Sizes);

// A keyword of another mailer's with a long value, then the lines a SRIF must have.
void BM_SrifLongLine(benchmark::State& state) {
    std::string text = "X-Other " + Word(state) +
                       "\r\nSysop A\r\nAKA 2:5020/1\r\nBaud 1\r\nTime -1\r\nRequestList a\r\n"
                       "ResponseList b\r\nRemoteStatus PROTECTED\r\nSystemStatus LISTED\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(doorhost::ParseSrif(text));
    Bytes(state);
}
BENCHMARK(BM_SrifLongLine)->Apply(Sizes);

void BM_RequestListLongLine(benchmark::State& state) {
    std::string text = "A.ZIP " + Word(state) + "\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(doorhost::ParseRequestList(text));
    Bytes(state);
}
BENCHMARK(BM_RequestListLongLine)->Apply(Sizes);

// A long string value, and as many [[areas]] as fill N bytes: each read once.
void BM_ConfigLongValue(benchmark::State& state) {
    std::string text = "[lists]\nbbs_name = \"" + Word(state) + "\"\n";
    for (auto _ : state) {
        doorhost::Settings settings;
        doorhost::ApplyConfigText("bench.toml", text, settings);
    }
    Bytes(state);
}
BENCHMARK(BM_ConfigLongValue)->Apply(Sizes);

void BM_ConfigManyAreas(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i)
        text += "[[areas]]\nname = \"A" + std::to_string(i) + "\"\ndir = \"/srv/a\"\n";
    for (auto _ : state) {
        doorhost::Settings settings;
        doorhost::ApplyConfigText("bench.toml", text, settings);
    }
    Bytes(state);
}
BENCHMARK(BM_ConfigManyAreas)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
