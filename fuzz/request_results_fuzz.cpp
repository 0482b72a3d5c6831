// Arbitrary request lists, limits and time left through the batch plan, for the text the caller
// and the log get: one result for each request line looked at (and one for the lines past the
// limit), each a single line without a control byte and of bounded length however long the
// list's lines; what FitToTime keeps fits the time and keeps the plan's order.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fuzz/listed_once.h"
#include "fuzz/scratch.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"

namespace {
namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& about) {
    std::fprintf(stderr, "request results: %s: %s\n", what, about.c_str());
    std::abort();
}

struct System {
    fs::path root = fuzz::ScratchPath("filereq-fuzz-results");
    std::unique_ptr<doorhost::FileAreas> areas;
    System() {
        fs::remove_all(root);
        for (const char* dir : {"docs/sub", "utils"}) fs::create_directories(root / dir);
        for (const char* file :
             {"docs/Rules.txt", "docs/new.txt", "utils/rules.txt", "utils/a.zip", "utils/big.bin"})
            std::ofstream(root / file) << std::string(std::strlen(file) * 7, 'x');
        areas = std::make_unique<doorhost::FileAreas>(
            std::vector<doorhost::FileArea>{{"DOCS", root / "docs", "Guides and rules"},
                                            {"UTILS", root / "utils", ""}},
            fuzz::ListedOnce());
    }
    ~System() { fs::remove_all(root); }
};

// The longest result: the fixed words of the longest outcome, the area name cut at 40, the
// limits' numbers and the notes. Nothing of a request line but the cut area name goes in.
constexpr std::size_t LongestResult = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static System system;
    if (size < 6)
        return 0;
    doorhost::Limits limits;
    limits.files = data[0] % 5;
    limits.bytes = std::uint64_t{data[1]} * 2;
    limits.matchesPerLine = 1 + data[2] % 4;
    limits.requestLines = data[3] % 8;
    std::optional<doorhost::TimeBudget> time;
    if (data[4] & 1)
        time = doorhost::TimeBudget{std::chrono::seconds((data[4] >> 1) * 7 - 60),
                                    std::uint32_t{1} + data[5] * 10u};
    std::string_view list(reinterpret_cast<const char*>(data + 6), size - 6);

    doorhost::BatchPlan plan = doorhost::PlanBatch(list, *system.areas, limits, time);
    if (plan.lines.size() > std::size_t{limits.requestLines} + 1)
        Fail("more results than lines looked at", std::to_string(plan.lines.size()));
    for (const doorhost::RequestOutcome& r : plan.lines) {
        std::string result = doorhost::ResultWords(r);
        if (result.empty())
            Fail("an empty result", r.line);
        if (result.size() > LongestResult)
            Fail("a result past its bound", result);
        for (char c : result)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
                Fail("a control byte in a result", result);
        if (r.line.empty() || r.line.find('\n') != std::string::npos)
            Fail("a request line that is empty or more than one", r.line);
    }
    if (time) {
        std::string text = time->text();
        if (text.find(" at ") == std::string::npos || text.size() > 60)
            Fail("a time budget's text", text);
        std::vector<doorhost::OutgoingFile> before = plan.files;
        doorhost::FitToTime(plan, *time);
        if (plan.bytes > time->bytes())
            Fail("more kept than the time carries", std::to_string(plan.bytes));
        std::size_t at = 0;
        for (const doorhost::OutgoingFile& file : plan.files) {
            while (at < before.size() && before[at].path != file.path) ++at;
            if (at++ == before.size())
                Fail("a kept file out of the plan's order", file.path.string());
        }
    }
    return 0;
}
